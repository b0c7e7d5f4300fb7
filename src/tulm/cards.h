// tulm/cards.h -- the card type table: the 11 built-in sound-card models, amended from tulm.cfg.
// One table of IO_CARD_PLACES places, owned here, loaded once when the library initialises and
// changed afterwards only by io_set_vfs. Used by the core; not part of the public interface.
#pragma once
#include "tulm/tulm.h"

// Load the table: built-in contents, then the configuration file if it can be opened (this
// platform has no registry, so the presence key is never found).
void cards_load();

// Amend the table from one configuration file; -1 if it cannot be opened or is not a regular
// file (a FIFO, a device, a directory: said on standard error), else 0.
int cards_read_file(const char* path);

// The configuration file path: $TULM.CFG, else $TULM_CFG, else /etc/tulm/tulm.cfg. Returns buf.
const char* cards_config_path(char* buf, int len);

// Tidy the table (length, per-channel full-scale fill) and return its length.
int cards_tidy();

// Index of the card type of a device name (tidies first); 0 when nothing matches.
int cards_match(const char* device_name);

// The table itself (IO_CARD_PLACES places).
io_card* cards_table();

// Restore the built-in table.
void cards_reset_for_test();
