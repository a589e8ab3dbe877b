// The two texts the command line prints instead of running the wizard.
#pragma once

void print_usage();
void print_version();
