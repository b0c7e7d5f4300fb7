// fuzz/cards_fuzz.cpp -- the card configuration file (tulm.cfg): cards_read_file on the input
// over the built-in table, then the table tidied and searched as the library does.
#include <string>

#include "fuzz/fuzz_input.h"
#include "tulm/cards.h"

namespace {

void make_seeds(const std::string& dir) {
    fuzz::write_seed(dir, "two_cards.cfg",
                     std::string("[CardType 11]\nName = Seed card\nbits = 24\nleft = 8\n"
                                 "nbps = 4\nncad = 2\nncda = 2\ngdsr = 0x0000FFFF\n"
                                 "ad_mv_fs = 2000 2000\nda_mv_fs = 1000\n\n"
                                 "[CardType 3]\nName = Other\nbits = 16\nncad = 8\n\n"));
    fuzz::write_seed(dir, "refused.cfg",
                     std::string("[CardType 99]\nName=x\n\n[CardType]\nbits = 99999999999\n"
                                 "gdsr = 0x1FFFFFFFF\nad_mv_fs = 200000\n"));
}

}  // namespace

KEDRO_FUZZ_SEEDS(make_seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    cards_reset_for_test();
    cards_read_file(fuzz::input_file(data, size));
    cards_tidy();
    cards_match("Seed card hw:1");
    cards_match("");
    return 0;
}
