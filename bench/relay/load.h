// The relay bench's load: RTP-shaped datagrams through a TURN server from
// several clients to their peers and back, paced in one-millisecond slots or
// as fast as the sockets take them, sent and counted on threads of their own.
#pragma once

#include <sched.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "turn_client.h"

namespace brivane::bench {

struct LoadSettings {
    int clients = 8;
    bool channels = true;      // ChannelData, else Send indications
    bool both_ways = true;     // the peers send to their clients too
    double rate = 0;           // relayed datagrams a second offered, 0 for as fast as it goes
    double seconds = 2;
    size_t datagram = 132;     // an RTP header and 120 bytes of payload
    int send_cpu = -1;         // cores of the sender and the receiver, -1 for any
    int receive_cpu = -1;
};

struct LoadFigures {
    uint64_t sent = 0;
    uint64_t received = 0;     // datagrams that came out of the relay
    uint64_t received_bytes = 0;  // their payload bytes
    double elapsed = 0;        // seconds of sending
};

class Load {
public:
    // Allocations, and a channel or a permission for each client's peer;
    // throws when the server refuses.
    Load(const turn::Endpoint& server, const std::string& secret, const LoadSettings& settings);
    ~Load();
    LoadFigures run();

private:
    struct Leg;
    LoadSettings settings_;
    asio::io_context io_;
    std::vector<std::unique_ptr<Leg>> legs_;
};

// Pins the calling thread, or every thread of a process, to these cores.
void pin_thread(const std::vector<int>& cpus);
void pin_process(pid_t pid, const std::vector<int>& cpus);
// The cores this process may run on.
std::vector<int> allowed_cpus();
// utime + stime of a process and all its threads, in seconds.
double cpu_seconds(pid_t pid);

}  // namespace brivane::bench
