// tool/pending.cpp -- the commands not written yet: each refuses with a usage error.
#include "tool/tool.h"
int tool_export(int, char**) { return tool_usage("export", "not yet"); }
int tool_render(int, char**) { return tool_usage("render", "not yet"); }
int tool_simulate(int, char**) { return tool_usage("simulate", "not yet"); }
