#include "run/run_options.h"

int verdict_status(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Pass:
        return status_pass;
    case Verdict::Fail:
        return status_fail;
    case Verdict::Aborted:
        return status_aborted;
    case Verdict::Error:
        break;
    }
    return status_error;
}
