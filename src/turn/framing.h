// Framing of relayed datagrams in place: the datagram sits in a receive
// buffer with batch_headroom bytes free in front of it and batch_tailroom
// after it, and its TURN header is written there, so that relaying copies
// and allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "turn/conn.h"
#include "turn/stun.h"

namespace brivane::turn {

// ChannelData (without padding, as over UDP) around the n bytes at payload.
ByteView frame_channel_data(std::uint8_t* payload, std::size_t n, std::uint16_t channel);

// A Data indication from peer around the n bytes at payload.
ByteView frame_data_indication(std::uint8_t* payload, std::size_t n, const Endpoint& peer);

// A Send indication read in place: its peer and its data, pointing into the
// datagram. `full` when the message needs the general decoder (it carries
// MESSAGE-INTEGRITY or FINGERPRINT); `drop` when it is malformed or carries
// an attribute that must be understood and is not one of a Send indication's.
struct SendIndication {
    enum Kind { relay, drop, full } kind = drop;
    Endpoint peer;
    ByteView data;
};
bool is_send_indication(ByteView bytes);
// Whether a Send indication carrying an attribute of this type may be relayed:
// it is optional to understand, or one a Send indication may carry.
bool send_indication_accepts(std::uint16_t type);
SendIndication read_send_indication(ByteView bytes);

}  // namespace brivane::turn
