// tulm/convert.h -- sample converters between the caller's buffers and the device-side buffers,
// one segment slot at a time: two constant tables of 64 routines, one per direction.
// The converters own nothing; they read and write the buffers that the io_device names.
#pragma once
#include <array>

#include "tulm/tulm.h"

typedef void (*io_in_conv)(io_device* d, int slot);               // device -> caller
typedef void (*io_out_conv)(io_device* d, int slot, int silent);  // caller -> device

enum { IO_NCONV = 64 };
extern const std::array<io_in_conv, IO_NCONV> io_in_converters;
extern const std::array<io_out_conv, IO_NCONV> io_out_converters;

// Base index b + g + 8*i + 16*p of a device and a caller format (add 32 when the channel counts
// differ); -1 when the device's bytes per sample are neither 2 nor 4 or the group is unknown.
int io_conv_index(const io_device* d, const io_format* f);

// Pick both converters for a device that has its buffers arranged, and set the two scales from
// the format (they are shared by every device: the most recent selection wins). A side without
// caller buffers or channels gets no converter. -1 when no converter fits.
int io_select_converters(const io_device* d, const io_format* f, io_in_conv* in, io_out_conv* out);

// The scale values in force (full scale of float samples in and out).
void io_conv_scales(double* s_in, double* s_out);
void io_conv_reset_for_test();
