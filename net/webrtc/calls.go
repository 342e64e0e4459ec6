package main

// Calls into the C callback tables. cgo cannot call a C function pointer itself, so each kind
// of call goes through a small static C function; they live here because a file with
// //export may hold no C definitions.

/*
#include <stdlib.h>
#define MORVEL_RTC_SHIM_NO_PROTOTYPES
#include "shim.h"

static void call_candidate(morvel_rtc_peer_callbacks cb, const char* candidate, const char* mid,
                           int index, const char* ufrag) {
    if (cb.candidate) cb.candidate(cb.user, candidate, mid, index, ufrag);
}
static void call_state(morvel_rtc_peer_callbacks cb, int state) {
    if (cb.state) cb.state(cb.user, state);
}
static void call_channel(morvel_rtc_peer_callbacks cb, morvel_rtc_id channel, const char* label) {
    if (cb.channel) cb.channel(cb.user, channel, label);
}
static void call_peer_release(morvel_rtc_peer_callbacks cb) {
    if (cb.release) cb.release(cb.user);
}
static void call_open(morvel_rtc_channel_callbacks cb) {
    if (cb.open) cb.open(cb.user);
}
static void call_message(morvel_rtc_channel_callbacks cb, const char* data, size_t size, int is_text) {
    if (cb.message) cb.message(cb.user, data, size, is_text);
}
static void call_close(morvel_rtc_channel_callbacks cb) {
    if (cb.close) cb.close(cb.user);
}
static void call_channel_release(morvel_rtc_channel_callbacks cb) {
    if (cb.release) cb.release(cb.user);
}
*/
import "C"

import (
	"sync"
	"unsafe"
)

// gate counts the callbacks running through one table so that the table's release comes
// only after the last of them, however late pion delivers them.
type gate struct {
	mu       sync.Mutex
	running  int
	shut     bool
	released bool
	release  func()
}

func (g *gate) enter() bool {
	g.mu.Lock()
	defer g.mu.Unlock()
	if g.shut {
		return false
	}
	g.running++
	return true
}

func (g *gate) leave() {
	g.mu.Lock()
	g.running--
	last := g.shut && g.running == 0 && !g.released
	if last {
		g.released = true
	}
	g.mu.Unlock()
	if last {
		g.release()
	}
}

// stop refuses new callbacks; release runs now or when the last running callback leaves.
func (g *gate) stop() {
	g.mu.Lock()
	g.shut = true
	last := g.running == 0 && !g.released
	if last {
		g.released = true
	}
	g.mu.Unlock()
	if last {
		g.release()
	}
}

type peerSink struct {
	gate
	cb C.morvel_rtc_peer_callbacks
}

func newPeerSink(cb C.morvel_rtc_peer_callbacks) *peerSink {
	s := &peerSink{cb: cb}
	s.release = func() { C.call_peer_release(s.cb) }
	return s
}

// cOptional copies an optional text for C: NULL when absent. C.free(NULL) is harmless.
func cOptional(s *string) *C.char {
	if s == nil {
		return nil
	}
	return C.CString(*s)
}

func (s *peerSink) candidate(text *string, mid *string, index *uint16, ufrag *string) {
	if !s.enter() {
		return
	}
	defer s.leave()
	ctext, cmid, cufrag := cOptional(text), cOptional(mid), cOptional(ufrag)
	defer C.free(unsafe.Pointer(ctext))
	defer C.free(unsafe.Pointer(cmid))
	defer C.free(unsafe.Pointer(cufrag))
	cindex := C.int(-1)
	if index != nil {
		cindex = C.int(*index)
	}
	C.call_candidate(s.cb, ctext, cmid, cindex, cufrag)
}

func (s *peerSink) state(state int) {
	if !s.enter() {
		return
	}
	defer s.leave()
	C.call_state(s.cb, C.int(state))
}

func (s *peerSink) channel(id uint64, label string) {
	if !s.enter() {
		return
	}
	defer s.leave()
	clabel := C.CString(label)
	defer C.free(unsafe.Pointer(clabel))
	C.call_channel(s.cb, C.morvel_rtc_id(id), clabel)
}

type channelSink struct {
	gate
	cb C.morvel_rtc_channel_callbacks
}

func newChannelSink(cb C.morvel_rtc_channel_callbacks) *channelSink {
	s := &channelSink{cb: cb}
	s.release = func() { C.call_channel_release(s.cb) }
	return s
}

func (s *channelSink) opened() {
	if !s.enter() {
		return
	}
	defer s.leave()
	C.call_open(s.cb)
}

func (s *channelSink) received(data []byte, text bool) {
	if !s.enter() {
		return
	}
	defer s.leave()
	// The bytes are handed over in place: they hold no Go pointers and C keeps none.
	var p *C.char
	if len(data) > 0 {
		p = (*C.char)(unsafe.Pointer(&data[0]))
	}
	isText := C.int(0)
	if text {
		isText = 1
	}
	C.call_message(s.cb, p, C.size_t(len(data)), isText)
}

func (s *channelSink) closed() {
	if !s.enter() {
		return
	}
	defer s.leave()
	C.call_close(s.cb)
}
