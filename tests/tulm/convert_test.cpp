// Tests of the sample converters: value rules (as a table run through every layout), channel
// count differences, silence, the shared scales, and the position rule of all 128 routines.
#include <gtest/gtest.h>
#include <ostream>

#include <cmath>
#include <cstring>
#include <vector>

#include "tulm/convert.h"

namespace {

// One device record with slot-0 buffers on both sides, laid out as asked.
struct Rig {
    // d and f are what io_select_converters and the chosen routine see; n is the one slot size
    // d.sizes points to; the *_store vectors own the bytes and the *_arr vectors hold the pointers
    // the device record uses; C is the caller's channel count, D the device's.
    io_device d{};
    io_format f{};
    int32_t n = 0;
    std::vector<std::vector<unsigned char>> dev_store, call_store;
    std::vector<void*> dev_arr, call_arr;
    int nbps = 4, dev_il = 0, C = 1, D = 1, bytes = 4, call_il = 0;
    bool input = true;

    // Caller codes map to sample widths: 2 is int16, 4 int32, 6 float, 8 double, and group is code
    // / 2.
    static int bytes_of(int code) { return code == 2 ? 2 : code == 8 ? 8 : 4; }
    static int group_of(int code) { return code / 2; }

    // One slot of `frames` frames; nseg 2 so that slot arithmetic is exercised with slot 1 too.
    void setup(bool in, int nbps_, int dev_il_, int code, int call_il_, int C_, int D_,
               int frames) {
        input = in;
        nbps = nbps_;
        dev_il = dev_il_;
        C = C_;
        D = D_;
        call_il = call_il_;
        bytes = bytes_of(code);
        n = frames;
        f = io_format{};
        f.code = code;
        f.group = group_of(code);
        f.bytes = bytes;
        f.interleave = call_il;
        d = io_device{};
        d.nbps = nbps;
        d.dev_interleave = dev_il;
        d.nseg = 1;
        d.sizes = &n;
        // An interleaved side has one buffer for all channels, a per-channel side one buffer per
        // channel; fill bytes 0xAB and 0xCD make any sample a routine fails to write show up as
        // non-zero.
        const int dev_nbuf = dev_il ? 1 : D;
        const int call_nbuf = call_il ? 1 : C;
        dev_store.assign(dev_nbuf, std::vector<unsigned char>(
                                       static_cast<size_t>(n * nbps * (dev_il ? D : 1)), 0xAB));
        call_store.assign(call_nbuf, std::vector<unsigned char>(
                                         static_cast<size_t>(n * bytes * (call_il ? C : 1)), 0xCD));
        dev_arr.clear();
        call_arr.clear();
        for (auto& b : dev_store) dev_arr.push_back(b.data());
        for (auto& b : call_store) call_arr.push_back(b.data());
        // Only the side under test gets counts and pointers; the other side keeps the zeros and
        // nulls of io_device{}.
        if (in) {
            d.ad_count = C;
            d.ad_dev_count = D;
            d.ad_bufs = call_arr.data();
            d.ad_dev_bufs = dev_arr.data();
        } else {
            d.da_count = C;
            d.da_dev_count = D;
            d.da_bufs = call_arr.data();
            d.da_dev_bufs = dev_arr.data();
        }
    }

    // Interleaved: frame i, channel j is element i * D + j of buffer 0 (D 3, frame 2, channel 1
    // gives 7); per-channel: element i of buffer j. call_ptr does the same with C.
    void* dev_ptr(int i, int j, int* idx) {
        if (dev_il) {
            *idx = i * D + j;
            return dev_arr[0];
        }
        *idx = i;
        return dev_arr[j];
    }
    void* call_ptr(int i, int j, int* idx) {
        if (call_il) {
            *idx = i * C + j;
            return call_arr[0];
        }
        *idx = i;
        return call_arr[j];
    }
    // Device samples are int16 when nbps is 2 and int32 otherwise, widened to int64 for
    // comparison.
    int64_t get_dev(int i, int j) {
        int k;
        void* p = dev_ptr(i, j, &k);
        return nbps == 2 ? static_cast<int16_t*>(p)[k] : static_cast<int32_t*>(p)[k];
    }
    void set_dev(int i, int j, int64_t v) {
        int k;
        void* p = dev_ptr(i, j, &k);
        if (nbps == 2) static_cast<int16_t*>(p)[k] = static_cast<int16_t>(v);
        else static_cast<int32_t*>(p)[k] = static_cast<int32_t>(v);
    }
    double get_call(int i, int j) {
        int k;
        void* p = call_ptr(i, j, &k);
        switch (f.code) {
        case 2: return static_cast<int16_t*>(p)[k];
        case 4: return static_cast<int32_t*>(p)[k];
        case 6: return static_cast<float*>(p)[k];
        default: return static_cast<double*>(p)[k];
        }
    }
    void set_call(int i, int j, double v) {
        int k;
        void* p = call_ptr(i, j, &k);
        switch (f.code) {
        case 2: static_cast<int16_t*>(p)[k] = static_cast<int16_t>(v); break;
        case 4: static_cast<int32_t*>(p)[k] = static_cast<int32_t>(v); break;
        case 6: static_cast<float*>(p)[k] = static_cast<float>(v); break;
        default: static_cast<double*>(p)[k] = v; break;
        }
    }
    // Returns -1 when no routine can be selected, -2 when the tested side's routine is null, and 0
    // once slot 0 has been converted; silent only reaches the output routine.
    int run(int silent = 0) {
        io_in_conv ic;
        io_out_conv oc;
        if (io_select_converters(&d, &f, &ic, &oc) != 0) return -1;
        if (input) {
            if (ic == nullptr) return -2;
            ic(&d, 0);
        } else {
            if (oc == nullptr) return -2;
            oc(&d, 0, silent);
        }
        return 0;
    }
};

struct ValueCase {
    const char* what;
    bool input;
    int nbps;
    int code;
    double value;      // caller value (output) or device value (input)
    double want;       // device value (output) or caller value (input)
    // Absolute tolerance for EXPECT_NEAR; 0 asks for an exact result.
    double tol;
};
// Test names and failure reports show the case by its description.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.what; }


// The 16-bit input factor as a float; -32768 times it comes out just past -1.
const float k_f16 = static_cast<float>(1.0 / 32767.0);

const ValueCase k_values[] = {
    {"16-bit -32768 to float: no clipping", true, 2, 6, -32768, -32768.0f * k_f16, 0},
    {"16-bit -32768 to double", true, 2, 8, -32768, -32768.0 / 32767.0, 1e-15},
    {"16-bit to 16-bit", true, 2, 2, -32768, -32768, 0},
    {"16-bit to 32-bit", true, 2, 4, -32768, -2147483648.0, 0},
    {"32-bit -1 to 16-bit keeps the sign", true, 4, 2, -1, -1, 0},
    {"32-bit 65535 to 16-bit is 0", true, 4, 2, 65535, 0, 0},
    {"32-bit 65536 to 16-bit is 1", true, 4, 2, 65536, 1, 0},
    {"32-bit max to 16-bit", true, 4, 2, 2147483647, 32767, 0},
    {"32-bit to 32-bit unchanged", true, 4, 4, -123456789, -123456789, 0},
    {"32-bit full scale to float", true, 4, 6, 2147483647, 1.0, 1e-7},
    {"32-bit half scale to double", true, 4, 8, 1073741824, 1073741824.0 / 2147483647.0, 1e-15},
    {"float 1.0 to 16-bit", false, 2, 6, 1.0, 32767, 0},
    {"float 0.5 to 16-bit rounds up", false, 2, 6, 0.5, 16384, 0},
    {"float -0.5 to 16-bit", false, 2, 6, -0.5, -16383, 0},
    {"double 2.0 to 16-bit keeps the low 16 bits", false, 2, 8, 2.0, -2, 0},
    {"double -2.0 to 16-bit keeps the low 16 bits", false, 2, 8, -2.0, 2, 0},
    {"double 1.5 to 16-bit wraps", false, 2, 8, 1.5, -16385, 0},
    {"double 1.0 to 16-bit", false, 2, 8, 1.0, 32767, 0},
    {"16-bit caller to 16-bit", false, 2, 2, -1234, -1234, 0},
    {"32-bit caller to 16-bit takes the upper half", false, 2, 4, 0x12345678, 0x1234, 0},
    {"32-bit caller -1 to 16-bit", false, 2, 4, -1, -1, 0},
    {"16-bit caller to 32-bit", false, 4, 2, -32768, -2147483648.0, 0},
    {"double 1.0 to 32-bit", false, 4, 8, 1.0, 2147483647, 0},
    {"double 0.5 to 32-bit", false, 4, 8, 0.5, 1073741824, 0},
    {"float 0.25 to 32-bit", false, 4, 6, 0.25, 536870912, 0},
    {"double 3.0 to 32-bit saturates", false, 4, 8, 3.0, 2147483647, 0},
    {"double -3.0 to 32-bit saturates", false, 4, 8, -3.0, -2147483648.0, 0},
};

class ConvertValue : public ::testing::TestWithParam<ValueCase> {
protected:
    // The scales are shared by all devices, so each test starts from the reset values.
    void SetUp() override { io_conv_reset_for_test(); }
};

// Every case runs through all four layouts with two equal channels and with counts that differ,
// so the value rule is checked in every routine that can meet it.
TEST_P(ConvertValue, SameResultInEveryLayout) {
    const ValueCase c = GetParam();
    for (int dev_il = 0; dev_il < 2; ++dev_il)
        for (int call_il = 0; call_il < 2; ++call_il)
            for (int D : {2, 3}) {
                Rig r;
                // Two caller channels over 2 or 3 device channels and 3 frames; D 3 reaches the
                // routines for differing counts.
                r.setup(c.input, c.nbps, dev_il, c.code, call_il, 2, D, 3);
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 2; ++j) {
                        if (c.input) r.set_dev(i, j, static_cast<int64_t>(c.value));
                        else r.set_call(i, j, c.value);
                    }
                ASSERT_EQ(r.run(), 0);
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 2; ++j) {
                        const double got = c.input ? r.get_call(i, j)
                                                   : static_cast<double>(r.get_dev(i, j));
                        EXPECT_NEAR(got, c.want, c.tol)
                            << c.what << " dev_il " << dev_il << " call_il " << call_il << " D "
                            << D << " at " << i << "," << j;
                    }
            }
}

INSTANTIATE_TEST_SUITE_P(Values, ConvertValue, ::testing::ValuesIn(k_values));

TEST(Convert, MinusFullScale16BitToFloatIsBeyondMinusOne) {
    Rig r;
    io_conv_reset_for_test();
    r.setup(true, 2, 1, 6, 0, 1, 1, 1);
    r.set_dev(0, 0, -32768);
    ASSERT_EQ(r.run(), 0);
    EXPECT_LT(r.get_call(0, 0), -1.0);
    // -32768 / 32767 is about -1.0000305, so the input path does not clip to -1.
    EXPECT_NEAR(r.get_call(0, 0), -1.00003, 1e-5);
}

TEST(Convert, MonoOutputToAStereoDeviceGivesZerosOnChannelOne) {
    io_conv_reset_for_test();
    for (int dev_il = 0; dev_il < 2; ++dev_il)
        for (int code : {2, 4, 6, 8}) {
            Rig r;
            // A mono caller over a stereo 32-bit device, tried with every caller type.
            r.setup(false, 4, dev_il, code, 0, 1, 2, 4);
            for (int i = 0; i < 4; ++i) {
                r.set_call(i, 0, code >= 6 ? 0.25 : 100);
                r.set_dev(i, 1, 77);      // stale data on the extra channel
            }
            ASSERT_EQ(r.run(), 0);
            for (int i = 0; i < 4; ++i) {
                EXPECT_NE(r.get_dev(i, 0), 0) << code;
                // Channel 1 held a stale 77 and must be zeroed, not left alone.
                EXPECT_EQ(r.get_dev(i, 1), 0) << "dev_il " << dev_il << " code " << code;
            }
        }
}

TEST(Convert, InputChannelsBeyondTheDeviceAreZeroAndExtraDeviceChannelsUnread) {
    io_conv_reset_for_test();
    Rig r;
    // The third caller channel has no device channel, so the routine must write 0 over its 0xCD
    // fill.
    r.setup(true, 4, 1, 4, 1, 3, 2, 2);           // caller wants 3 channels, device has 2
    for (int i = 0; i < 2; ++i) {
        r.set_dev(i, 0, 10 + i);
        r.set_dev(i, 1, 20 + i);
    }
    ASSERT_EQ(r.run(), 0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(r.get_call(i, 0), 10 + i);
        EXPECT_EQ(r.get_call(i, 1), 20 + i);
        EXPECT_EQ(r.get_call(i, 2), 0);
    }
    Rig m;
    m.setup(true, 4, 1, 4, 0, 1, 2, 2);           // mono caller on a stereo device
    for (int i = 0; i < 2; ++i) {
        m.set_dev(i, 0, 5 + i);
        m.set_dev(i, 1, 99);
    }
    ASSERT_EQ(m.run(), 0);
    EXPECT_EQ(m.get_call(0, 0), 5);
    // A mono caller takes device channel 0 only; the 99 on channel 1 never appears.
    EXPECT_EQ(m.get_call(1, 0), 6);
}

TEST(Convert, SilentSlotIsAllZerosWhateverTheCallerHolds) {
    io_conv_reset_for_test();
    for (int nbps : {2, 4})
        for (int dev_il = 0; dev_il < 2; ++dev_il)
            for (int call_il = 0; call_il < 2; ++call_il)
                for (int D : {2, 3}) {
                    Rig r;
                    r.setup(false, nbps, dev_il, 8, call_il, 2, D, 5);
                    for (int i = 0; i < 5; ++i)
                        for (int j = 0; j < 2; ++j) r.set_call(i, j, 0.7);
                    // silent=1 must zero every device channel, extras included, even though the
                    // caller holds 0.7 everywhere.
                    ASSERT_EQ(r.run(1), 0);
                    for (int i = 0; i < 5; ++i)
                        for (int j = 0; j < D; ++j)
                            EXPECT_EQ(r.get_dev(i, j), 0) << nbps << dev_il << call_il << D;
                }
}

TEST(Convert, NullCallerBuffersAreSkippedOnInputAndSilentOnOutput) {
    io_conv_reset_for_test();
    Rig in;
    in.setup(true, 4, 0, 4, 0, 2, 2, 2);
    // Changing call_arr after setup changes what the device record sees, since d.ad_bufs points
    // into that vector.
    in.call_arr[1] = nullptr;
    in.set_dev(0, 0, 42);
    ASSERT_EQ(in.run(), 0);
    EXPECT_EQ(in.get_call(0, 0), 42);

    Rig out;
    out.setup(false, 4, 1, 4, 0, 2, 2, 2);
    out.set_call(0, 0, 5);
    out.set_call(1, 0, 6);
    out.call_arr[1] = nullptr;
    ASSERT_EQ(out.run(), 0);
    EXPECT_EQ(out.get_dev(0, 0), 5);
    // The caller's channel 1 buffer is null, so device channel 1 is written as 0 rather than left
    // at its fill.
    EXPECT_EQ(out.get_dev(1, 1), 0);
}

// Selecting for device b with in_scale 2.0 changes what a's already chosen routine produces: 32767
// gives 1.0 before and 2.0 after, and b's out_scale of 0 reports as 1.0.
TEST(Convert, ScaleOfTheLatestSelectionAppliesToEveryDevice) {
    io_conv_reset_for_test();
    Rig a, b;
    a.setup(true, 2, 1, 6, 0, 1, 1, 1);
    b.setup(true, 2, 1, 6, 0, 1, 1, 1);
    b.f.in_scale = 2.0;
    io_in_conv ca, cb;
    io_out_conv oa, ob;
    ASSERT_EQ(io_select_converters(&a.d, &a.f, &ca, &oa), 0);
    a.set_dev(0, 0, 32767);
    ca(&a.d, 0);
    EXPECT_FLOAT_EQ(static_cast<float>(a.get_call(0, 0)), 1.0f);
    ASSERT_EQ(io_select_converters(&b.d, &b.f, &cb, &ob), 0);   // the other device's prepare
    ca(&a.d, 0);                                                 // device a, unchanged itself
    EXPECT_FLOAT_EQ(static_cast<float>(a.get_call(0, 0)), 2.0f);
    double s_in, s_out;
    io_conv_scales(&s_in, &s_out);
    EXPECT_EQ(s_in, 2.0);
    EXPECT_EQ(s_out, 1.0);
    // -1.0 is not a usable scale, so the shared input scale falls back to 1.0.
    b.f.in_scale = -1.0;                                          // 0 or less means 1.0
    ASSERT_EQ(io_select_converters(&b.d, &b.f, &cb, &ob), 0);
    io_conv_scales(&s_in, &s_out);
    EXPECT_EQ(s_in, 1.0);
}

TEST(Convert, OutputScale) {
    io_conv_reset_for_test();
    Rig r;
    r.setup(false, 2, 1, 8, 1, 1, 1, 1);
    r.f.out_scale = 4.0;
    r.set_call(0, 0, 2.0);                                        // half of full scale
    ASSERT_EQ(r.run(), 0);
    // The caller value is divided by the scale: 2.0 / 4.0 is 0.5, which times 32767 gives 16383.5
    // and rounds up to 16384.
    EXPECT_EQ(r.get_dev(0, 0), 16384);
}

// The index adds 4 for a 32-bit device, code / 2 - 1 for the caller type, 8 for an interleaved
// caller, 16 for a per-channel device and 32 for differing counts; {4, 0, 6, 1} gives 4 + 2 + 8 +
// 16 = 30, and nbps 3 or code 0 gives -1.
TEST(Convert, SelectionIndex) {
    struct Case {
        int nbps, dev_il, code, call_il;
        int want;
    };
    const Case cases[] = {
        {4, 1, 4, 0, 5},    // interleaved 32-bit device, per-channel int32 caller
        {4, 0, 4, 0, 21},   // per-channel device and caller, int32
        {2, 1, 2, 0, 0},    {2, 1, 8, 1, 11}, {4, 0, 6, 1, 30}, {3, 1, 4, 0, -1},
        {4, 1, 0, 0, -1},
    };
    for (const Case& c : cases) {
        io_device d{};
        d.nbps = c.nbps;
        d.dev_interleave = c.dev_il;
        io_format f{};
        f.code = c.code;
        f.group = c.code / 2;
        f.interleave = c.call_il;
        EXPECT_EQ(io_conv_index(&d, &f), c.want) << c.nbps << c.dev_il << c.code << c.call_il;
    }
    // No converter for a side without caller buffers or channels.
    Rig r;
    r.setup(true, 4, 1, 4, 0, 2, 2, 1);
    r.d.ad_bufs = nullptr;
    EXPECT_EQ(r.run(), -2);
    // setup rebuilds the rig with nbps 3, for which no routine exists, so run gives -1 instead of
    // -2.
    r.setup(true, 3, 1, 4, 0, 2, 2, 1);
    EXPECT_EQ(r.run(), -1);
}

// Every routine of both tables moves every sample to its place: integer caller and device types
// with values that convert exactly, distinct per frame and channel.
TEST(Convert, AllRoutinesPlaceEverySample) {
    io_conv_reset_for_test();
    for (int k = 0; k < IO_NCONV; ++k) {
        // k is decoded by the bit layout of io_conv_index, with bit 4 meaning a per-channel
        // device, hence the inverted dev_il.
        const int nbps = (k & 4) ? 4 : 2;
        const int code = 2 * ((k & 3) + 1);
        const int call_il = (k >> 3) & 1;
        const int dev_il = ((k >> 4) & 1) ? 0 : 1;
        const bool differ = ((k >> 5) & 1) != 0;
        for (bool input : {true, false}) {
            const int C = 2, D = differ ? 3 : 2;
            Rig r;
            r.setup(input, nbps, dev_il, code, call_il, C, D, 4);
            io_in_conv ic;
            io_out_conv oc;
            ASSERT_EQ(io_select_converters(&r.d, &r.f, &ic, &oc), 0);
            // Checking the selected routine against table entry k ties the index layout to the
            // table order.
            if (input) ASSERT_EQ(ic, io_in_converters[k]) << k;
            else ASSERT_EQ(oc, io_out_converters[k]) << k;
            // Values chosen so that every conversion is exact (or within float rounding):
            // device side v (16-bit) or v * 65536 (32-bit); caller side v (int16), v * 65536
            // (int32), or v as a fraction of the device's full scale (float, double).
            const double unit_dev = nbps == 4 ? 65536.0 : 1.0;
            const double fs = nbps == 4 ? 2147483647.0 : 32767.0;
            auto caller_of = [&](double v) {
                if (code == 2) return v;
                if (code == 4) return v * 65536.0;
                return v * unit_dev / fs;
            };
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < D; ++j) {
                    const double v = i * 10 + j + 1;
                    // On output, the device holds 9999 beforehand so a sample left unwritten
                    // shows; only caller channels below C are filled.
                    r.set_dev(i, j, input ? static_cast<int64_t>(v * unit_dev) : 9999);
                    if (!input && j < C) r.set_call(i, j, caller_of(v));
                }
            if (input) ic(&r.d, 0);
            else oc(&r.d, 0, 0);
            for (int i = 0; i < 4; ++i) {
                if (input) {
                    for (int j = 0; j < C; ++j) {
                        const double want = j < D ? caller_of(i * 10 + j + 1) : 0.0;
                        EXPECT_NEAR(r.get_call(i, j), want, std::fabs(want) * 1e-6)
                            << "in k " << k << " at " << i << "," << j;
                    }
                } else {
                    for (int j = 0; j < D; ++j) {
                        // Device channels beyond the caller's (channel 2 when D is 3) must come
                        // out 0; a float caller over a 32-bit device may be off by one step, hence
                        // the tolerance of 1 for code 6.
                        const double want = j < C ? (i * 10 + j + 1) * unit_dev : 0.0;
                        EXPECT_NEAR(static_cast<double>(r.get_dev(i, j)), want, code == 6 ? 1.0 : 0.0)
                            << "out k " << k << " at " << i << "," << j;
                    }
                }
            }
        }
    }
}

}  // namespace
