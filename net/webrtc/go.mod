module morvelrtc
