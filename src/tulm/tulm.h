// tulm/tulm.h -- TULM, the sound-card library: numbered sound devices behind one small interface.
// A caller opens a device, declares its own sample format, prepares a ring of segments and polls.
// The library owns every io_device record and every device-side buffer; the caller owns its own
// sample buffers and the sizes array and keeps them valid until io_stop (or io_close).
#pragma once
#include <cstdint>

// ---- fixed sizes ----------------------------------------------------------------------------
enum {
    IO_MAX_DEVICES  = 40,           // device numbers 0..39
    IO_MAX_BACKENDS = 3,            // ALSA, JACK, simulated subject
    IO_NRATES       = 27,           // entries of io_rate_table
    IO_DEFAULT_RATE_INDEX = 16,     // 44100 Hz
    IO_MAX_NSEG     = 1024,         // segments per sweep
    IO_MAX_TOTAL    = 1073741824,   // 2^30 segments per transfer
    IO_NVFS         = 8,            // full-scale values per side of a card type
    IO_CARD_PLACES  = 20,           // places in the card type table
    IO_CARD_NAME    = 40,           // bytes of a card type name, NUL-padded
    IO_PROBE_LIMIT_MS = 3000,       // longest wait for one device (or server) to answer, ms
};

// Backend type codes, also the low byte of an io_find_card selector (1 = any backend).
enum {
    IO_TYPE_ANY  = 1,
    IO_TYPE_JACK = 2,               // JACK server clients (low-latency, like ASIO cards)
    IO_TYPE_ALSA = 3,               // ALSA PCM devices
    IO_TYPE_SIM  = 4,               // the simulated subject
    IO_SELECT_INPUT_NAMES = 0x20,   // selector bit: name devices after their input side
};

// Error codes; io_errstr gives the texts.
enum {
    IO_OK                   = 0,
    IO_ERR_BAD_DEVICE       = 1,    // "device identifier out of range"
    IO_ERR_NOT_OPEN         = 2,    // "device not open"
    IO_ERR_ALSA_OPEN        = 140,  // "io_open - ALSA open error"
    IO_ERR_JACK_OPEN        = 180,  // "io_open - JACK open error"
    IO_ERR_SIM_OPEN         = 190,  // "io_open - SIM open error"
    IO_ERR_PREP_NOT_OPEN    = 201,  // "io_prepare - device not opened"
    IO_ERR_PREP_FORMAT      = 202,  // "io_prepare - unsupported data format conversion"
    IO_ERR_PREP_SIZES       = 203,  // "io_prepare - size matters"
    IO_ERR_PREP_NSEG        = 204,  // "io_prepare - too many segments per sweep"
    IO_ERR_PREP_TOTAL       = 205,  // "io_prepare - too many sweeps"
    IO_ERR_PREP_LOW_LEVEL   = 206,  // "io_prepare - failed low level prepare"
    IO_ERR_START_NOT_PREP   = 301,  // "io_start - device not prepared"
    IO_ERR_FMT_NULL         = 401,  // "io_set_fmt - NULL format"
    IO_ERR_FMT_BYTES        = 402,  // "io_set_fmt - unsupported bytes per sample"
    IO_ERR_FMT_INTERLEAVE   = 403,  // "io_set_fmt - unsupported interleave"
    IO_ERR_FMT_CONVERSION   = 404,  // "io_set_fmt - unsupported format conversion"
    IO_ERR_POLL_LOST        = 501,  // "io_poll - device lost"; io_poll returns it negated
};

// Caller sample format codes (io_format.code).
enum {
    IO_FMT_INT16  = 2,
    IO_FMT_INT32  = 4,
    IO_FMT_FLOAT  = 6,
    IO_FMT_DOUBLE = 8,
};

// The 27 supported rates, Hz; bit i of a rate mask stands for io_rate_table[i].
extern const int32_t io_rate_table[IO_NRATES];

// Called with the running segment number (0, 1, 2, ...) from inside io_prepare, io_poll and
// io_refresh, on the caller's thread.
typedef void (*io_callback)(int segment);

// The caller's side of a device number; one per number, all zero at start, kept across close.
struct io_format {
    int32_t code;                   // sample format code, IO_FMT_*
    int32_t group;                  // converter group: 1 int16, 2 int32, 3 float, 4 double
    int32_t bytes;                  // bytes per caller sample
    int32_t interleave;             // 1: one buffer per slot, channels interleaved; 0: per channel
    double  in_scale;               // full scale of float input samples; <= 0 means 1.0
    double  out_scale;              // full scale of float output samples; <= 0 means 1.0
};

// One open device. Created zero-filled by io_open, freed by io_close; owned by the library.
// Backends read and write parts of it as tulm/backend.h describes.
struct io_device {
    double   rate;                  // requested rate, Hz (the io_open argument, or 44100)
    double   ad_vfs[IO_NVFS];       // full-scale volts per input channel, from the card type
    double   da_vfs[IO_NVFS];       // full-scale volts per output channel, from the card type
    int32_t  ad_mask, da_mask;      // caller's channel bit masks
    int32_t  ad_first, da_first;    // first input / output channel
    int32_t  ad_count, da_count;    // caller's input / output channel counts
    int32_t  ad_dev_mask;           // channel mask the backend uses for input
    int32_t  da_dev_mask;           // channel mask the backend uses for output
    int32_t  device;                // library device number
    int32_t  bits;                  // valid bits per sample, from the card type
    int32_t  left;                  // left shift in the container, from the card type (unused)
    int32_t  nbps;                  // device-side bytes per sample (2 or 4), set by the backend
    int32_t  dev_interleave;        // 1: device buffers interleaved (one per slot); 0: per channel
    int32_t  ad_dev_count;          // input channels the backend transfers (>= ad_count)
    int32_t  da_dev_count;          // output channels the backend transfers (>= da_count)
    int32_t  ad_nbuf, da_nbuf;      // entries of the device-side arrays the library allocated
    int32_t  nseg;                  // segments per sweep (slots in the ring)
    int32_t  opened, prepared, running;  // state flags
    int32_t  done;                  // segments completed; -1 until the first io_prepare
    int32_t  queued;                // segments handed to the backend; -1 until the first io_prepare
    int32_t  xruns;                 // polls that found the whole ring complete (plus backend reports)
    int32_t  total;                 // segments to transfer; 0 = endless
    int32_t  rate_mask;             // supported rates, bit i = io_rate_table[i]
    const int32_t* sizes;           // nseg entries: frames (samples per channel) of each slot
    int32_t  actual_rate;           // rate the backend really uses, Hz
    void**   ad_dev_bufs;           // device-side input buffers (see tulm/backend.h)
    void**   da_dev_bufs;           // device-side output buffers
    void**   ad_bufs;               // caller's input buffer array (null when ad_count is 0)
    void**   da_bufs;               // caller's output buffer array (null when da_count is 0)
    io_callback input_ready;        // after a segment's input reached the caller's buffers
    io_callback output_needed;      // before a segment's output is taken from the caller's buffers
};

// A card type: what the library knows about a sound-card model (192 bytes).
struct io_card {
    char    Name[IO_CARD_NAME];     // NUL-padded; an empty name ends the table
    int32_t bits;                   // valid bits per sample
    int32_t left;                   // left shift of the samples in their container (stored only)
    int32_t nbps;                   // bytes per sample
    int32_t ncad;                   // input channel count
    int32_t ncda;                   // output channel count
    int32_t gdsr;                   // rate mask over io_rate_table (stored only)
    double  ad_vfs[IO_NVFS];        // input full scale per channel, V
    double  da_vfs[IO_NVFS];        // output full scale per channel, V
};

// ---- operations ------------------------------------------------------------------------------
// Unless said otherwise each returns an error code (0 = success). A bad device is a number
// outside 0..io_devices()-1.

// Which backends the numbering covers. ALSA and JACK are asked about their devices only when
// they are wanted: a program that names a simulated device never waits on a sound server.
// on = 1: every backend (the start); 0: the simulated subject only; -1 asks without changing. A
// change closes every open device and numbers the devices afresh at the next operation. Returns
// the setting in force.
int  io_real_devices(int on);
// 1 when `text` is part of a simulated device's name (as io_find_name compares, ignoring case),
// known without counting any device; 0 for null or empty text.
int  io_names_simulated(const char* text);
// For good: only the simulated subject, whatever io_real_devices asks later (the offline tool).
void io_real_devices_never();
// While the devices are counted or opened, a device or sound server that does not answer within
// IO_PROBE_LIMIT_MS is left out, and the operator is told which one.

int  io_devices();                                          // device count
int  io_dev_name(int dev, char* text, int len);             // 0; 1 for a bad device
int  io_find_name(const char* text);                        // device, -1 none; 0 for null/empty
int  io_find_card(int selector);                            // device, -1 when there are none
int  io_dev_simulated(int dev);                             // 1: a simulated device; 0 otherwise
char* io_errstr(int code, char* text, int len);             // copies the text, returns text
const char* io_errtext(int code);                           // the text itself (static)

int  io_open(int dev, int nad, int nda, int ad_first, int da_first, double rate_hz);
int  io_open(int dev, int nad, int nda, double rate_hz);    // both first channels 0
int  io_open_out(int dev, int nda, int da_first, double rate_hz);  // output only

int  io_set_fmt(int dev, const int32_t* code_and_interleave);   // two int32
int  io_get_fmt(int dev, int32_t* nbps_and_interleave);         // 1 bad device, 2 not open
int  io_set_callbacks(int dev, io_callback input_ready, io_callback output_needed);

// Buffer arrays are indexed by slot (interleaved caller format) or slot*channels + channel
// (per-channel format). sizes holds nseg frame counts. total 0 runs until io_stop.
int  io_prepare(int dev, void** ad_bufs, void** da_bufs, const int32_t* sizes, int nseg,
                int total);
int  io_prepare_sweeps(int dev, void** ad_bufs, void** da_bufs, const int32_t* sizes, int nseg,
                       int sweeps);                          // total = nseg * sweeps
int  io_prepare_out(int dev, void** da_bufs, const int32_t* sizes, int nseg, int total);

int  io_start(int dev);
// io_poll: segments done so far; -1 not open or not running; -2 bad device;
// -IO_ERR_POLL_LOST once the backend has reported the device gone (a JACK server that died, a
// card that was unplugged): nothing more will finish, and every poll says so until io_stop,
// io_prepare or io_close. The device can then be stopped, closed and opened again.
int  io_poll(int dev);
int  io_stop(int dev);                      // 0; 1 for a bad device
int  io_close(int dev);                     // 0; 1 for a bad device
void io_close_all();
int  io_refresh(int dev);                   // 0; 1 bad device; 2 not open

double io_rate(int dev);                    // actual rate, Hz; 0 for a bad or closed device
double io_nearest_rate(int dev, double rate_hz);   // table rate, Hz; 0 for a bad device
int  io_rate_mask(int dev);                 // 0 for a bad device
int  io_xruns(int dev);                     // -1 bad device; -2 not open
int  io_control(int dev, int value);        // backend-specific; 0 without one

int  io_set_scale(int dev, const double* in_scale, const double* out_scale);  // null: keep
int  io_get_scale(int dev, double* in_scale, double* out_scale);
int  io_card_info(int dev, io_card* card);  // copies the device's card type, returns its index
int  io_get_vfs(int dev, double* da_vfs8, double* ad_vfs8);        // note: output first
int  io_set_vfs(int dev, const double* da_vfs8, const double* ad_vfs8);  // whole card type

void io_notify_window(void* window);        // kept for backends that post completion notices
const char* io_version();                   // the library banner
