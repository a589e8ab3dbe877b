// The wizard's opening screen.
#pragma once

// `demo` adds the demo-mode notice.
void print_banner(bool demo);
