// Package main is the C face of pion/webrtc v3 for the client: peer connections and data
// channels named by ids, callbacks into C tables. shim.h documents the contract.
package main

/*
#include <stdlib.h>
#define MORVEL_RTC_SHIM_NO_PROTOTYPES
#include "shim.h"
*/
import "C"

import (
	"errors"
	"fmt"
	"math"
	"sync"
	"sync/atomic"
	"time"
	"unsafe"

	"github.com/pion/interceptor"
	"github.com/pion/webrtc/v3"
)

type peer struct {
	pc       *webrtc.PeerConnection
	sink     *peerSink
	channels []uint64
}

type channel struct {
	dc   *webrtc.DataChannel
	sink atomic.Pointer[channelSink] // nil until attached
	open sync.Once
}

// Every live object by id. Callbacks look objects up here instead of holding C pointers, so
// anything that arrives after a close finds nothing and stops.
var registry = struct {
	sync.Mutex
	next     uint64
	peers    map[uint64]*peer
	channels map[uint64]*channel
}{peers: map[uint64]*peer{}, channels: map[uint64]*channel{}}

var errUnknown = errors.New("closed or unknown")

// How long a close waits for pion; its own shutdown can take longer on a broken link.
const closeLimit = time.Second

func fail(err error) *C.char {
	return C.CString(err.Error())
}

func findPeer(id C.morvel_rtc_id) (*peer, error) {
	registry.Lock()
	defer registry.Unlock()
	if p := registry.peers[uint64(id)]; p != nil {
		return p, nil
	}
	return nil, fmt.Errorf("peer connection %d: %w", id, errUnknown)
}

func findChannel(id C.morvel_rtc_id) (*channel, error) {
	registry.Lock()
	defer registry.Unlock()
	if ch := registry.channels[uint64(id)]; ch != nil {
		return ch, nil
	}
	return nil, fmt.Errorf("data channel %d: %w", id, errUnknown)
}

// addChannel registers a channel of a live peer and forwards its events to whatever table is
// attached when they happen. Returns 0 when the peer is already closed.
func addChannel(peerID uint64, dc *webrtc.DataChannel) uint64 {
	registry.Lock()
	p := registry.peers[peerID]
	if p == nil {
		registry.Unlock()
		return 0
	}
	registry.next++
	id := registry.next
	ch := &channel{dc: dc}
	registry.channels[id] = ch
	p.channels = append(p.channels, id)
	registry.Unlock()

	// pion runs the open and close handlers on goroutines of their own, so the first message
	// or the close could overtake the open; either delivers the open itself (and waits for it)
	// instead. pion reports a close only for a channel that was open.
	open := func() {
		ch.open.Do(func() {
			if s := ch.sink.Load(); s != nil {
				s.opened()
			}
		})
	}
	dc.OnOpen(open)
	dc.OnMessage(func(m webrtc.DataChannelMessage) {
		open()
		if s := ch.sink.Load(); s != nil {
			s.received(m.Data, m.IsString)
		}
	})
	dc.OnClose(func() {
		open()
		if s := ch.sink.Load(); s != nil {
			s.closed()
		}
	})
	return id
}

func newAPI() (*webrtc.API, error) {
	media := &webrtc.MediaEngine{}
	if err := media.RegisterDefaultCodecs(); err != nil {
		return nil, err
	}
	interceptors := &interceptor.Registry{}
	if err := webrtc.RegisterDefaultInterceptors(media, interceptors); err != nil {
		return nil, err
	}
	settings := webrtc.SettingEngine{}
	// Two clients on one machine (and the tests) only meet over loopback.
	settings.SetIncludeLoopbackCandidate(true)
	// A pair learnt from the peer's check is nominated as soon as the check succeeds, not a
	// second later: with a peer that hides its host addresses behind mDNS names (browsers do)
	// such pairs are the only ones, and a check often beats the signalled candidate anyway.
	settings.SetPrflxAcceptanceMinWait(0)
	return webrtc.NewAPI(webrtc.WithMediaEngine(media), webrtc.WithInterceptorRegistry(interceptors),
		webrtc.WithSettingEngine(settings)), nil
}

//export morvel_rtc_peer_new
func morvel_rtc_peer_new(servers *C.morvel_rtc_ice_server, count C.size_t, relayOnly C.int,
	callbacks *C.morvel_rtc_peer_callbacks, out *C.morvel_rtc_id) *C.char {
	if callbacks == nil {
		return fail(errors.New("no callback table"))
	}
	config := webrtc.Configuration{}
	for _, s := range unsafe.Slice(servers, int(count)) {
		server := webrtc.ICEServer{Username: C.GoString(s.username), Credential: C.GoString(s.credential)}
		for _, u := range unsafe.Slice(s.urls, int(s.url_count)) {
			server.URLs = append(server.URLs, C.GoString(u))
		}
		config.ICEServers = append(config.ICEServers, server)
	}
	if relayOnly != 0 {
		config.ICETransportPolicy = webrtc.ICETransportPolicyRelay
	}
	api, err := newAPI()
	if err != nil {
		return fail(err)
	}
	pc, err := api.NewPeerConnection(config)
	if err != nil {
		return fail(err)
	}

	sink := newPeerSink(*callbacks)
	registry.Lock()
	registry.next++
	id := registry.next
	registry.peers[id] = &peer{pc: pc, sink: sink}
	registry.Unlock()

	// Nothing fires before the first description is set, so installing the handlers now
	// loses no event.
	pc.OnICECandidate(func(c *webrtc.ICECandidate) {
		if c == nil {
			sink.candidate(nil, nil, nil, nil)
			return
		}
		ci := c.ToJSON()
		// ToJSON hides its conversion error behind an empty candidate text: skip those.
		if ci.Candidate == "candidate:" {
			return
		}
		sink.candidate(&ci.Candidate, ci.SDPMid, ci.SDPMLineIndex, ci.UsernameFragment)
	})
	pc.OnConnectionStateChange(func(s webrtc.PeerConnectionState) {
		sink.state(int(s))
	})
	pc.OnDataChannel(func(dc *webrtc.DataChannel) {
		// pion delivers no event of this channel until this handler returns, which gives C
		// the chance to attach first.
		if cid := addChannel(id, dc); cid != 0 {
			sink.channel(cid, dc.Label())
		}
	})
	*out = C.morvel_rtc_id(id)
	return nil
}

//export morvel_rtc_peer_create_channel
func morvel_rtc_peer_create_channel(peerID C.morvel_rtc_id, label *C.char, out *C.morvel_rtc_id) *C.char {
	p, err := findPeer(peerID)
	if err != nil {
		return fail(err)
	}
	// No options: ordered and reliable.
	dc, err := p.pc.CreateDataChannel(C.GoString(label), nil)
	if err != nil {
		return fail(err)
	}
	id := addChannel(uint64(peerID), dc)
	if id == 0 {
		return fail(fmt.Errorf("peer connection %d: %w", peerID, errUnknown))
	}
	*out = C.morvel_rtc_id(id)
	return nil
}

func createDescription(peerID C.morvel_rtc_id, offer bool, out **C.char) *C.char {
	p, err := findPeer(peerID)
	if err != nil {
		return fail(err)
	}
	var d webrtc.SessionDescription
	if offer {
		d, err = p.pc.CreateOffer(nil)
	} else {
		d, err = p.pc.CreateAnswer(nil)
	}
	if err != nil {
		return fail(err)
	}
	*out = C.CString(d.SDP)
	return nil
}

//export morvel_rtc_peer_create_offer
func morvel_rtc_peer_create_offer(peerID C.morvel_rtc_id, sdp **C.char) *C.char {
	return createDescription(peerID, true, sdp)
}

//export morvel_rtc_peer_create_answer
func morvel_rtc_peer_create_answer(peerID C.morvel_rtc_id, sdp **C.char) *C.char {
	return createDescription(peerID, false, sdp)
}

func setDescription(peerID C.morvel_rtc_id, local bool, typ, sdp *C.char) *C.char {
	p, err := findPeer(peerID)
	if err != nil {
		return fail(err)
	}
	t := webrtc.NewSDPType(C.GoString(typ))
	if t == webrtc.SDPType(webrtc.Unknown) {
		return fail(fmt.Errorf("unknown session description type %q", C.GoString(typ)))
	}
	d := webrtc.SessionDescription{Type: t, SDP: C.GoString(sdp)}
	if local {
		err = p.pc.SetLocalDescription(d)
	} else {
		err = p.pc.SetRemoteDescription(d)
	}
	if err != nil {
		return fail(err)
	}
	return nil
}

//export morvel_rtc_peer_set_local_description
func morvel_rtc_peer_set_local_description(peerID C.morvel_rtc_id, typ, sdp *C.char) *C.char {
	return setDescription(peerID, true, typ, sdp)
}

//export morvel_rtc_peer_set_remote_description
func morvel_rtc_peer_set_remote_description(peerID C.morvel_rtc_id, typ, sdp *C.char) *C.char {
	return setDescription(peerID, false, typ, sdp)
}

func goOptional(s *C.char) *string {
	if s == nil {
		return nil
	}
	v := C.GoString(s)
	return &v
}

//export morvel_rtc_peer_add_candidate
func morvel_rtc_peer_add_candidate(peerID C.morvel_rtc_id, candidate, mid *C.char, index C.int,
	ufrag *C.char) *C.char {
	p, err := findPeer(peerID)
	if err != nil {
		return fail(err)
	}
	ci := webrtc.ICECandidateInit{Candidate: C.GoString(candidate), SDPMid: goOptional(mid),
		UsernameFragment: goOptional(ufrag)}
	if index >= 0 && index <= math.MaxUint16 {
		i := uint16(index)
		ci.SDPMLineIndex = &i
	}
	if err := p.pc.AddICECandidate(ci); err != nil {
		return fail(err)
	}
	return nil
}

//export morvel_rtc_peer_close
func morvel_rtc_peer_close(peerID C.morvel_rtc_id) {
	registry.Lock()
	p := registry.peers[uint64(peerID)]
	if p == nil {
		registry.Unlock()
		return
	}
	delete(registry.peers, uint64(peerID))
	var sinks []*channelSink
	for _, cid := range p.channels {
		if ch := registry.channels[cid]; ch != nil {
			if s := ch.sink.Load(); s != nil {
				sinks = append(sinks, s)
			}
			delete(registry.channels, cid)
		}
	}
	registry.Unlock()

	// Callbacks stop before pion shuts down: the states and closes it reports while closing
	// are of no use to a caller that asked for the close.
	p.sink.stop()
	for _, s := range sinks {
		s.stop()
	}
	done := make(chan struct{})
	go func() {
		_ = p.pc.Close()
		close(done)
	}()
	select {
	case <-done:
	case <-time.After(closeLimit):
	}
}

//export morvel_rtc_channel_attach
func morvel_rtc_channel_attach(channelID C.morvel_rtc_id, callbacks *C.morvel_rtc_channel_callbacks) *C.char {
	// Under the registry lock, so that a concurrent close either sees this table or makes
	// the lookup fail.
	registry.Lock()
	defer registry.Unlock()
	ch := registry.channels[uint64(channelID)]
	if ch == nil {
		return fail(fmt.Errorf("data channel %d: %w", channelID, errUnknown))
	}
	if !ch.sink.CompareAndSwap(nil, newChannelSink(*callbacks)) {
		return fail(fmt.Errorf("data channel %d: already attached", channelID))
	}
	return nil
}

//export morvel_rtc_channel_send
func morvel_rtc_channel_send(channelID C.morvel_rtc_id, data *C.char, size C.size_t, isText C.int) *C.char {
	ch, err := findChannel(channelID)
	if err != nil {
		return fail(err)
	}
	if size > math.MaxInt32 {
		return fail(fmt.Errorf("message of %d bytes is too long", size))
	}
	if isText != 0 {
		err = ch.dc.SendText(C.GoStringN(data, C.int(size)))
	} else {
		err = ch.dc.Send(C.GoBytes(unsafe.Pointer(data), C.int(size)))
	}
	if err != nil {
		return fail(err)
	}
	return nil
}

//export morvel_rtc_channel_buffered_amount
func morvel_rtc_channel_buffered_amount(channelID C.morvel_rtc_id) C.uint64_t {
	ch, err := findChannel(channelID)
	if err != nil {
		return 0
	}
	return C.uint64_t(ch.dc.BufferedAmount())
}

//export morvel_rtc_channel_close
func morvel_rtc_channel_close(channelID C.morvel_rtc_id) *C.char {
	ch, err := findChannel(channelID)
	if err != nil {
		return fail(err)
	}
	if err := ch.dc.Close(); err != nil {
		return fail(err)
	}
	return nil
}

//export morvel_rtc_free
func morvel_rtc_free(text unsafe.Pointer) {
	C.free(text)
}

func main() {}
