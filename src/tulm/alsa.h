// tulm/alsa.h -- what the ALSA backend offers beyond the operation table: a test hook that makes
// a running device's I/O thread meet a given ALSA error, so that the handling of a card that goes
// away (or only hiccups) can be driven on any PCM.
#pragma once

// The I/O thread of open ALSA device `dev` (library device number) takes `err` (a negative errno
// as snd_pcm_* return it, e.g. -ENODEV, -EPIPE, -ESTRPIPE, -EBADFD) as the result of its next
// transfer. Nothing happens when the device is not an open ALSA device.
void io_alsa_fail_for_test(int dev, int err);
