// The editor's parameter changes and gestures on their way to the host: a bounded
// single-producer, single-consumer ring without locks. The main thread (the editor's
// callbacks) is the one producer; the one consumer is whoever hands events to the
// host, the audio thread in process or flush while active, the main thread in flush
// while inactive, and the host never runs those two at once.
#pragma once

#include <atomic>
#include <cstdint>

struct GuiEv {
    int32_t id = 0;
    double value = 0.0;  // kind 0 only
    int32_t kind = 0;    // 0 value change, 1 gesture begin, 2 gesture end
};

struct GuiQueue {
    static constexpr uint32_t SIZE = 512;  // a power of two; far more than a 33 ms tick produces
    GuiEv ring[SIZE];
    std::atomic<uint32_t> head{0};  // next slot to read, written by the consumer
    std::atomic<uint32_t> tail{0};  // next slot to write, written by the producer
};

// Producer side. False when the ring is full (the host has not taken events for a
// long time): the event is dropped, the parameter value itself is already set.
inline bool gq_push(GuiQueue& q, const GuiEv& e) {
    const uint32_t t = q.tail.load(std::memory_order_relaxed);
    if (t - q.head.load(std::memory_order_acquire) >= GuiQueue::SIZE) return false;
    q.ring[t & (GuiQueue::SIZE - 1)] = e;
    q.tail.store(t + 1, std::memory_order_release);
    return true;
}

// Consumer side. False when empty.
inline bool gq_pop(GuiQueue& q, GuiEv* e) {
    const uint32_t h = q.head.load(std::memory_order_relaxed);
    if (h == q.tail.load(std::memory_order_acquire)) return false;
    *e = q.ring[h & (GuiQueue::SIZE - 1)];
    q.head.store(h + 1, std::memory_order_release);
    return true;
}
