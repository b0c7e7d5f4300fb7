// acquisition/buffers.cpp -- the working stores.
#include "acquisition/buffers.h"

#include <cstddef>

// Every pointer starts null, so the first buffers_alloc call allocates all four stores.
WorkingBuffers g_buffers = {};

int buffers_alloc(void* (*allocate)(size_t bytes)) {
    WorkingBuffers& b = g_buffers;
    // Only a null store is allocated, so a repeated call after a partial failure keeps the stores
    // already obtained and retries only the missing ones.
    if (!b.average) b.average = static_cast<float*>(allocate(sizeof(float) * AVERAGE_FLOATS));
    if (!b.transfer) b.transfer = static_cast<float*>(allocate(sizeof(float) * TRANSFER_FLOATS));
    if (!b.checkfit) b.checkfit = static_cast<float*>(allocate(sizeof(float) * CHECKFIT_FLOATS));
    if (!b.quality) b.quality = static_cast<int16_t*>(allocate(sizeof(int16_t) * QUALITY_WORDS));
    return b.average && b.transfer && b.checkfit && b.quality ? 0 : -1;
}
