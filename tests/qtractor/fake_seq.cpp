// kv-fakeseq: a stand-in for the ALSA sequencer, preloaded into Qtractor by the tests.
// Qtractor starts its audio engine only together with its MIDI engine, and that one
// needs /dev/snd/seq, which containers and CI machines seldom have. This library
// defines the libasound calls that take a sequencer handle: a sequencer with no other
// clients, no ports to connect to and no incoming events, whose poll descriptor never
// becomes readable. The calls on opaque records (sizeof, get, set) stay libasound's;
// the records they fill here keep the zeros they were allocated with.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

struct FakeSeq {
    int pipe[2];  // the read end is the poll descriptor; nothing is ever written
    std::atomic<int> nextPort{0};
    std::atomic<int> nextQueue{0};
};

// struct snd_seq_queue_tempo of the kernel's sequencer interface (sound/asequencer.h):
// a skew of 1.0 as the kernel reports it, so that hosts dividing by the base are safe.
struct QueueTempo {
    int queue;
    unsigned int tempo;
    int ppq;
    unsigned int skewValue;
    unsigned int skewBase;
    char reserved[24];
};

FakeSeq* fake(void* handle) { return static_cast<FakeSeq*>(handle); }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int snd_seq_open(void** handle, const char*, int, int) {
    FakeSeq* seq = new FakeSeq;
    if (::pipe2(seq->pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        delete seq;
        return -errno;
    }
    *handle = seq;
    return 0;
}

__attribute__((visibility("default"))) int snd_seq_close(void* handle) {
    FakeSeq* seq = fake(handle);
    ::close(seq->pipe[0]);
    ::close(seq->pipe[1]);
    delete seq;
    return 0;
}

__attribute__((visibility("default"))) int snd_seq_client_id(void*) { return 128; }
__attribute__((visibility("default"))) int snd_seq_set_client_name(void*, const char*) { return 0; }
__attribute__((visibility("default"))) int snd_seq_alloc_queue(void* h) { return fake(h)->nextQueue++; }
__attribute__((visibility("default"))) int snd_seq_free_queue(void*, int) { return 0; }
__attribute__((visibility("default"))) int snd_seq_control_queue(void*, int, int, int, void*) { return 0; }
__attribute__((visibility("default"))) int snd_seq_create_simple_port(void* h, const char*, unsigned, unsigned) {
    return fake(h)->nextPort++;
}
__attribute__((visibility("default"))) int snd_seq_delete_simple_port(void*, int) { return 0; }
__attribute__((visibility("default"))) int snd_seq_drain_output(void*) { return 0; }
__attribute__((visibility("default"))) int snd_seq_drop_input(void*) { return 0; }
__attribute__((visibility("default"))) int snd_seq_drop_output(void*) { return 0; }
__attribute__((visibility("default"))) int snd_seq_event_input(void*, void** ev) {
    *ev = nullptr;
    return -EAGAIN;
}
__attribute__((visibility("default"))) int snd_seq_event_input_pending(void*, int) { return 0; }
__attribute__((visibility("default"))) int snd_seq_event_output(void*, void*) { return 0; }
__attribute__((visibility("default"))) int snd_seq_event_output_direct(void*, void*) { return 0; }
__attribute__((visibility("default"))) int snd_seq_get_any_client_info(void*, int, void*) { return -ENOENT; }
__attribute__((visibility("default"))) int snd_seq_get_any_port_info(void*, int, int, void*) { return -ENOENT; }
__attribute__((visibility("default"))) int snd_seq_get_port_info(void*, int, void*) { return 0; }
__attribute__((visibility("default"))) int snd_seq_set_port_info(void*, int, void*) { return 0; }
__attribute__((visibility("default"))) int snd_seq_get_queue_status(void*, int, void*) { return 0; }
__attribute__((visibility("default"))) int snd_seq_get_queue_tempo(void*, int q, void* tempo) {
    QueueTempo* t = static_cast<QueueTempo*>(tempo);
    t->queue = q;
    t->tempo = 500000;  // 120 beats a minute, the kernel's default
    t->ppq = 96;
    t->skewValue = 0x10000;
    t->skewBase = 0x10000;
    return 0;
}
__attribute__((visibility("default"))) int snd_seq_set_queue_tempo(void*, int, void*) { return 0; }
__attribute__((visibility("default"))) int snd_seq_set_queue_timer(void*, int, void*) { return 0; }
__attribute__((visibility("default"))) int snd_seq_poll_descriptors_count(void*, short) { return 1; }
__attribute__((visibility("default"))) int snd_seq_poll_descriptors(void* h, pollfd* pfds, unsigned space,
                                                                    short) {
    if (space < 1) return 0;
    pfds[0].fd = fake(h)->pipe[0];
    pfds[0].events = POLLIN;
    pfds[0].revents = 0;
    return 1;
}
__attribute__((visibility("default"))) int snd_seq_query_next_client(void*, void*) { return -ENOENT; }
__attribute__((visibility("default"))) int snd_seq_query_next_port(void*, void*) { return -ENOENT; }
__attribute__((visibility("default"))) int snd_seq_query_port_subscribers(void*, void*) { return -ENOENT; }
__attribute__((visibility("default"))) int snd_seq_remove_events(void*, void*) { return 0; }
__attribute__((visibility("default"))) int snd_seq_subscribe_port(void*, void*) { return -ENOENT; }
__attribute__((visibility("default"))) int snd_seq_unsubscribe_port(void*, void*) { return -ENOENT; }

}  // extern "C"
