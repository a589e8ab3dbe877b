// The wizard's main loop: banner, environment check, then a GPU at a time.
#pragma once

// Exit status: 0 after "Done.", 2 after "Exit" without a usable GPU.
// `demo` walks the simulated bench.
int run_wizard(bool demo);
