/* The C face of the Go WebRTC shim (pion/webrtc v3): peer connections and their data channels.
 *
 * Objects are named by ids (never 0). An id that is unknown or already closed makes every call
 * fail cleanly instead of touching freed memory, so a stale id is harmless.
 *
 * Calls that can fail return NULL on success or an error text the caller frees with
 * morvel_rtc_free; texts returned through out parameters are freed the same way.
 *
 * Callbacks run on Go runtime threads, several at once. A channel's open comes before its
 * messages, which come one at a time and in order, and before its close; connection states may
 * arrive out of order. They must not block for long
 * unless something else is sure to wake them, and must not close the connection themselves.
 * Each callback table's `user` pointer belongs to the shim from the moment a call accepts the
 * table until the shim calls `release(user)`, exactly once. Closing the connection stops new
 * callbacks at once, but callbacks already running go on; `release` comes after the last of
 * them returns, on whichever thread that is, possibly after morvel_rtc_peer_close returned.
 * A table that a call rejects (error returned) is never used: the caller keeps its `user`.
 */
#ifndef MORVEL_RTC_SHIM_H
#define MORVEL_RTC_SHIM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t morvel_rtc_id;

/* One STUN or TURN server; empty user name and credential when it has none. */
typedef struct morvel_rtc_ice_server {
    const char* const* urls;
    size_t url_count;
    const char* username;
    const char* credential;
} morvel_rtc_ice_server;

/* Connection states, numbered as pion numbers them. */
enum {
    MORVEL_RTC_STATE_NEW = 1,
    MORVEL_RTC_STATE_CONNECTING = 2,
    MORVEL_RTC_STATE_CONNECTED = 3,
    MORVEL_RTC_STATE_DISCONNECTED = 4,
    MORVEL_RTC_STATE_FAILED = 5,
    MORVEL_RTC_STATE_CLOSED = 6
};

typedef struct morvel_rtc_peer_callbacks {
    void* user;
    /* A local ICE candidate as its initialiser; candidate NULL marks the end of gathering.
     * sdp_mid and username_fragment are NULL when absent, sdp_mline_index is -1 when absent.
     * pion gives sdpMid "" and no user name fragment. */
    void (*candidate)(void* user, const char* candidate, const char* sdp_mid, int sdp_mline_index,
                      const char* username_fragment);
    void (*state)(void* user, int state);
    /* A channel opened by the peer. Its events are delivered only once it is attached;
     * attaching before this callback returns loses none of them. */
    void (*channel)(void* user, morvel_rtc_id channel, const char* label);
    void (*release)(void* user);
} morvel_rtc_peer_callbacks;

typedef struct morvel_rtc_channel_callbacks {
    void* user;
    void (*open)(void* user);
    /* data is valid only during the call; is_text is 0 for a binary message. */
    void (*message)(void* user, const char* data, size_t size, int is_text);
    void (*close)(void* user);
    void (*release)(void* user);
} morvel_rtc_channel_callbacks;

/* The Go side defines these with Go's spelling of the same types (no const). */
#ifndef MORVEL_RTC_SHIM_NO_PROTOTYPES

/* A peer connection with pion's default settings and interceptors plus loopback candidates and
 * pairs learnt from the peer's checks nominated without waiting.
 * relay_only restricts ICE to TURN relay candidates (for tests that must prove TURN is used).
 * All callbacks but release may be NULL. */
char* morvel_rtc_peer_new(const morvel_rtc_ice_server* servers, size_t server_count, int relay_only,
                          const morvel_rtc_peer_callbacks* callbacks, morvel_rtc_id* peer);

/* A new ordered, reliable channel with the given label; attach it before negotiating. */
char* morvel_rtc_peer_create_channel(morvel_rtc_id peer, const char* label, morvel_rtc_id* channel);

char* morvel_rtc_peer_create_offer(morvel_rtc_id peer, char** sdp);
char* morvel_rtc_peer_create_answer(morvel_rtc_id peer, char** sdp);

/* type is the description's type text ("offer", "answer"). */
char* morvel_rtc_peer_set_local_description(morvel_rtc_id peer, const char* type, const char* sdp);
char* morvel_rtc_peer_set_remote_description(morvel_rtc_id peer, const char* type, const char* sdp);

/* A remote candidate; NULL / -1 for absent fields as in the candidate callback. Fails before
 * a remote description is set. */
char* morvel_rtc_peer_add_candidate(morvel_rtc_id peer, const char* candidate, const char* sdp_mid,
                                    int sdp_mline_index, const char* username_fragment);

/* Stops the callbacks of the connection and all its channels, forgets their ids and closes
 * the connection, returning after at most about 1 s even when pion takes longer. */
void morvel_rtc_peer_close(morvel_rtc_id peer);

/* Installs the channel's callbacks; once per channel. */
char* morvel_rtc_channel_attach(morvel_rtc_id channel, const morvel_rtc_channel_callbacks* callbacks);

/* Sends one message (is_text 0: binary). Fails unless the channel is open. */
char* morvel_rtc_channel_send(morvel_rtc_id channel, const char* data, size_t size, int is_text);

/* Bytes sent but not yet acknowledged by the peer; 0 for an unknown channel or one without
 * transport. */
uint64_t morvel_rtc_channel_buffered_amount(morvel_rtc_id channel);

char* morvel_rtc_channel_close(morvel_rtc_id channel);

void morvel_rtc_free(void* text);

#endif

#ifdef __cplusplus
}
#endif

#endif
