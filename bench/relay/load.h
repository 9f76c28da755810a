// The relay bench's load: RTP-shaped datagrams through a TURN server from
// several clients to their peers and back, paced in one-millisecond slots or
// as fast as the sockets take them. The clients are shared out between
// sender processes, each sending on one core and counting what comes back on
// another, so that no one sender limits what a server is offered. Every
// datagram carries the wall-clock time it was sent; the kernel stamps its
// arrival with the same clock, which gives the delay a relay adds.
#pragma once

#include <sched.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "turn_client.h"

namespace brivane::bench {

// The cores of one sender process: its sending thread and its receiving one
// (-1 for any).
struct LoadCores {
    int send = -1;
    int receive = -1;
};

struct LoadSettings {
    int clients = 8;
    bool channels = true;      // ChannelData, else Send indications
    bool both_ways = true;     // the peers send to their clients too
    double rate = 0;           // relayed datagrams a second offered, 0 for as fast as it goes
    double seconds = 2;
    size_t datagram = 132;     // an RTP header and 120 bytes of payload
    std::vector<LoadCores> processes{LoadCores{}};  // one sender process each
};

struct LoadFigures {
    uint64_t sent = 0;
    uint64_t received = 0;        // datagrams that came out of the relay
    uint64_t received_bytes = 0;  // their payload bytes
    double elapsed = 0;           // seconds of sending
    // From the send stamp to the relay's send to the receiving socket, of the
    // datagrams whose stamp the receiver can find (all, over channels).
    uint64_t delays = 0;
    double delay_median_us = 0;
    double delay_p99_us = 0;
};

class Load {
public:
    // Allocations, and a channel or a permission for each client's peer;
    // throws when the server refuses.
    Load(const turn::Endpoint& server, const std::string& secret, const LoadSettings& settings);
    ~Load();
    // Forks the sender processes and waits for them; throws if one fails.
    LoadFigures run();

    struct Leg;

private:
    LoadSettings settings_;
    asio::io_context io_;
    std::vector<std::unique_ptr<Leg>> legs_;
};

// Pins the calling thread, or every thread of a process, to these cores.
void pin_thread(const std::vector<int>& cpus);
void pin_process(pid_t pid, const std::vector<int>& cpus);
// So that other work on the machine (builds) delays neither the servers nor
// the load when they wake, a no-op without the right: the highest share of
// its cores for a thread (0: the calling one), and for every thread of a
// server the lowest real-time priority, ahead of all ordinary work; a server
// only runs while datagrams wait.
void first_in_line(pid_t tid);
void realtime_process(pid_t pid);
// The cores this process may run on.
std::vector<int> allowed_cpus();
// The time a process and all its threads spent on a core, in seconds.
double cpu_seconds(pid_t pid);

}  // namespace brivane::bench
