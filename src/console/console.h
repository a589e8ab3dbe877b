// The console room: formatting, console output and the sinks, prompts, the
// progress line, the run log and the stop request. Knows nothing of GPUs.
#pragma once

#include "console/output_sink.h"
#include "console/clock.h"
#include "console/console_output.h"
#include "console/data_output.h"
#include "console/file_output.h"
#include "console/format.h"
#include "console/product.h"
#include "console/progress_line.h"
#include "console/prompts.h"
#include "console/run_log.h"
#include "console/stop_request.h"
