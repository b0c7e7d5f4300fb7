// tests/tulm/fake_backend.cpp -- the scripted backend behind the core tests.
#include "tulm/fake_backend.h"

#include <cstdlib>

namespace {

FakeState g_fake[3];
// Shared by every instance: dev_name returns a pointer into this buffer, so each call overwrites
// the name the previous call returned.
std::string g_name_buf;

template <int I> struct Fake {
    static FakeState& s() { return g_fake[I]; }
    // Library device numbers run across all installed backends; subtracting the first number of
    // this instance's table gives the index into names, e.g. device 4 is names[1] when the table
    // starts at 3.
    static int local(int dev) { return dev - io_backend_first(table()); }
    static const char* dev_name(int dev) {
        const int k = local(dev);
        // A device outside the scripted names gets an empty name rather than an error.
        g_name_buf = (k >= 0 && k < static_cast<int>(s().names.size())) ? s().names[k] : "";
        return g_name_buf.c_str();
    }
    static int dev_count() { return static_cast<int>(s().names.size()); }
    static void stop(int) { ++s().stops; }
    static void close(int) { ++s().closes; }
    static int open(int dev) {
        ++s().opens;
        // The attempt is counted before a scripted refusal, so opens includes failed opens, and a
        // refused open leaves the device record untouched.
        if (s().open_rc != 0) return s().open_rc;
        io_device* d = io_dev_record(dev);
        d->nbps = s().nbps;
        d->dev_interleave = s().dev_interleave;
        // A rate mask already on the record is kept; the scripted mask only fills an empty one.
        if (d->rate_mask == 0) d->rate_mask = s().rate_mask;
        d->actual_rate = s().actual_rate ? s().actual_rate
                                         : static_cast<int32_t>(io_nearest_rate(dev, d->rate));
        // Only a side opened with one channel is raised; mask 3 sets bits 0 and 1 for the two
        // channels.
        if (s().raise_to_stereo) {
            if (d->ad_dev_count == 1) { d->ad_dev_count = 2; d->ad_dev_mask = 3; }
            if (d->da_dev_count == 1) { d->da_dev_count = 2; d->da_dev_mask = 3; }
        }
        return 0;
    }
    static int prepare(int) {
        ++s().prepares;
        return s().prepare_rc;
    }
    static void start(int) { ++s().starts; }
    static int64_t sample(const io_device* d, void* buf, int idx) {
        if (d->nbps == 2) return static_cast<int16_t*>(buf)[idx];
        return static_cast<int32_t*>(buf)[idx];
    }
    static int queue(int dev, int slot) {
        const int n = static_cast<int>(s().queued.size());
        // A refused call is not recorded, so queued stops growing and every later call is refused
        // as well.
        if (s().refuse_queue_at >= 0 && n >= s().refuse_queue_at) return -1;
        const io_device* d = io_dev_record(dev);
        FakeQueued q{dev, slot, 0, 0};
        const int c = d->da_dev_count;
        if (c > 0) {
            const int frames = d->sizes[slot];
            // Interleaved: one buffer per slot holding frames times c samples. Otherwise c buffers
            // per slot at slot*c+j, with channel 0's buffer giving first_out.
            if (d->dev_interleave) {
                void* b = d->da_dev_bufs[slot];
                if (frames > 0) q.first_out = sample(d, b, 0);
                for (int i = 0; i < frames * c; ++i) q.sum_abs_out += std::llabs(sample(d, b, i));
            } else {
                for (int j = 0; j < c; ++j) {
                    void* b = d->da_dev_bufs[slot * c + j];
                    if (j == 0 && frames > 0) q.first_out = sample(d, b, 0);
                    for (int i = 0; i < frames; ++i) q.sum_abs_out += std::llabs(sample(d, b, i));
                }
            }
        }
        s().queued.push_back(q);
        return 0;
    }
    static int is_done(int dev, int slot) {
        // Every question is recorded, including ones answered 0 or -1.
        s().done_asked.push_back(slot);
        // With no completion left the answer is 0, or -1 once reported has reached lose_after,
        // which marks the device lost.
        if (s().completions <= 0) return s().lose_after >= 0 && s().reported >= s().lose_after ? -1 : 0;
        --s().completions;
        io_device* d = io_dev_record(dev);
        if (s().fill_input && d->ad_dev_count > 0) {
            // reported is raised only after the fill, so the pattern uses the 0-based number of
            // the segment being reported now.
            const int32_t v = fake_input_value(s().reported);
            const int c = d->ad_dev_count;
            const int frames = d->sizes[slot];
            // Loop bounds mirror queue's layout: one buffer of frames*c samples interleaved, or
            // one buffer of frames samples per channel.
            const int per_slot = d->dev_interleave ? 1 : c;
            const int per_buf = d->dev_interleave ? frames * c : frames;
            for (int j = 0; j < per_slot; ++j) {
                void* b = d->ad_dev_bufs[slot * per_slot + j];
                for (int i = 0; i < per_buf; ++i) {
                    const int ch = d->dev_interleave ? i % c : j;
                    const int at = d->dev_interleave ? i / c : i;
                    const int32_t x = s().input_fn ? s().input_fn(s().reported, ch, at) : v;
                    if (d->nbps == 2) static_cast<int16_t*>(b)[i] = static_cast<int16_t>(x);
                    else static_cast<int32_t*>(b)[i] = x;
                }
            }
        }
        ++s().reported;
        return 1;
    }
    static int control(int, int value) {
        ++s().controls;
        s().last_control = value;
        // Answering value+1 lets a test tell that the call reached the fake.
        return value + 1;
    }
    static int rate_mask(int) { return s().rate_mask; }
    static int default_dev(int) { return s().default_dev; }

    static io_backend make() {
        io_backend b{dev_name, dev_count, stop,    close,     open,      prepare, start,
                     queue,    is_done,   nullptr, rate_mask, nullptr,   0,       0,
                     "FAKE"};
        b.type = s().type;
        b.simulated = s().simulated;
        if (s().has_control) b.control = control;
        // The control and default_dev entries are filled only when the script asks for them, so
        // the library sees them as absent otherwise.
        if (s().default_dev != -2) b.default_dev = default_dev;
        return b;
    }
    static io_backend& table_storage() {
        // A function-local static keeps the table's address fixed while fake_install rebuilds its
        // contents, so pointers from fake_backend stay valid.
        static io_backend t{};
        return t;
    }
    static const io_backend* table() { return &table_storage(); }
};

io_backend& storage(int i) {
    // Maps a runtime index to its template instance; any index above 1 selects instance 2.
    switch (i) {
    case 0: return Fake<0>::table_storage();
    case 1: return Fake<1>::table_storage();
    default: return Fake<2>::table_storage();
    }
}

io_backend make(int i) {
    switch (i) {
    case 0: return Fake<0>::make();
    case 1: return Fake<1>::make();
    default: return Fake<2>::make();
    }
}

}  // namespace

FakeState& fake(int i) { return g_fake[i]; }

const io_backend* fake_backend(int i) { return &storage(i); }

void fake_reset() {
    // The library's backend list is emptied before the scripts it could still reach are cleared.
    io_set_backends_for_test(nullptr, 0);
    for (FakeState& f : g_fake) f = FakeState{};
}

void fake_install(int n) {
    // The tables are rebuilt from the scripts so that type, simulated flag and optional slots
    // follow what the test set.
    const io_backend* list[3];
    // n must not exceed 3, the size of list and of g_fake.
    for (int i = 0; i < n; ++i) {
        storage(i) = make(i);
        list[i] = &storage(i);
    }
    io_set_backends_for_test(list, n);
}
