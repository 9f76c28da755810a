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

}  // namespace brivane::turn
