#pragma once

namespace xo {

// Ends the program with one line on standard error (exit status 1) when the
// processor lacks SSE4.1, the instruction set everything else is compiled for,
// instead of letting it die of an illegal instruction.
//
// The check runs by itself before the program's static initialisers. Call it
// first in main() as well: the call is what links it into the program.
void ensure_cpu_baseline();

} // namespace xo
