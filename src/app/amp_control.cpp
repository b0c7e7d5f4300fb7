// app/amp_control.cpp -- the Opti-Amp command sequence over the installed AmpPlatform.
#include "app/amp_control.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

struct AmpState {
    const AmpPlatform* platform;          // null: no amplifier control on this system
};

AmpState g_amp = {nullptr};

// A command in its zero-filled block, cut to AMP_COMMAND_BYTES - 1 characters.
void command_block(const char* command, char (&block)[AMP_COMMAND_BYTES]) {
    std::memset(block, 0, sizeof block);
    std::memcpy(block, command, std::min(std::strlen(command), sizeof block - 1));
}

// Puts one command on the clipboard in its block.
int put_command(const AmpPlatform& p, const char* command) {
    char block[AMP_COMMAND_BYTES];
    command_block(command, block);
    return p.clipboard_put(block);
}

// One answered command: put it, wait, and expect "OK-" and the command back. 0 when answered.
int send_answered(const AmpPlatform& p, const char* command) {
    if (put_command(p, command) != 0) return -1;
    p.wait_ms(AMP_ANSWER_WAIT_MS);
    char answer[256];
    if (!p.clipboard_get(answer, sizeof answer)) return -1;
    char block[AMP_COMMAND_BYTES];
    command_block(command, block);
    char want[AMP_COMMAND_BYTES + 3] = "OK-";
    std::memcpy(want + 3, block, sizeof block);
    return std::strcmp(answer, want) == 0 ? 0 : -1;
}

}  // namespace

void amp_set_platform(const AmpPlatform* platform) { g_amp.platform = platform; }

void amp_setup(int gain, int hpf, int lpf, int notch) {
    if (!g_amp.platform) return;
    const AmpPlatform& p = *g_amp.platform;
    if (!p.file_exists(AMP_PROGRAM)) return;
    if (p.start_hidden(AMP_PROGRAM) != 0) return;
    char commands[4][AMP_COMMAND_BYTES];
    std::snprintf(commands[0], AMP_COMMAND_BYTES, "OPTIAMP-CH1-GAIN=%d", gain + 1);
    std::snprintf(commands[1], AMP_COMMAND_BYTES, "OPTIAMP-CH1-HP=%d", hpf + 1);
    std::snprintf(commands[2], AMP_COMMAND_BYTES, "OPTIAMP-CH1-LP=%d", lpf + 1);
    std::snprintf(commands[3], AMP_COMMAND_BYTES, "OPTIAMP-CH1-SWITCH=%s", notch ? "ON" : "OFF");
    for (const char* c : commands)
        if (send_answered(p, c) != 0) return;
    if (put_command(p, "OPTIAMP-SAVE") != 0) return;
    p.wait_ms(AMP_ANSWER_WAIT_MS);
    put_command(p, "OPTIAMP-CLOSE");
}
