// tulm/backends.cpp -- the list of backends this build carries, in installation order. A backend
// module makes itself known by replacing its null entry below with the address of its table.
#include "tulm/backend.h"

namespace {

const io_backend* const k_builtin[IO_MAX_BACKENDS] = {
#ifdef KEDRO_HAVE_ALSA
    &alsa_backend,  // ALSA (type 3)
#else
    nullptr,        // built without ALSA
#endif
    // The order is the numbering order: real cards first, the simulated subject always last.
#ifdef KEDRO_HAVE_JACK
    &jack_backend,  // JACK (type 2)
#else
    nullptr,        // built without JACK
#endif
    // The simulated subject must stay last so that real devices keep their numbers.
    &sim_backend,  // SIM (type 4)
};
static_assert(sizeof k_builtin / sizeof k_builtin[0] == IO_MAX_BACKENDS, "one entry per backend");

}  // namespace

const io_backend* const* io_builtin_backends() { return k_builtin; }
