// The options of --run, read strictly: a script's typing error must not
// test the wrong card or a different share of it.
#pragma once

#include <string>

#include "wizard/unattended_run.h"

// False with a one-line reason for the first argument that is not an option
// of --run or lacks a proper value.
bool parse_run_arguments(int argc, const char* const* argv, UnattendedOptions& options, std::string& error);
