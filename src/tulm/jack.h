// tulm/jack.h -- what the JACK backend offers beyond the operation table: the name of an open
// device's JACK client, so that a tool or test can wire its ports ("<client>:in_1" ...).
// The text belongs to the backend and stays valid until the device is closed.
#pragma once

// The JACK client name of an open JACK device (library device number); null when the device is
// not a JACK device or not open. Ports are named in_1, in_2 (inputs) and out_1, out_2 (outputs).
const char* io_jack_client_name(int dev);

// The round-trip latency the backend aligns input to output by, in frames: the capture latency of
// the inputs plus the playback latency of the outputs as JACK reports them, plus one period when
// our outputs feed our own inputs directly. -1 when the device is not an open JACK device.
int io_jack_latency(int dev);
