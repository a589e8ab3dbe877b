#include "run/not_tested_record.h"

#include "console/console.h"
#include "engine/test_patterns.h"
#include "gpu/card_identity.h"
#include "report/not_tested_report.h"
#include "run/metrics_file.h"
#include "run/record_file.h"
#include "run/run_steps.h"
#include "run/tested_size.h"

namespace {

NotTestedFacts describe(NotTested reason, const std::string& message, const UnattendedOptions& options,
                        const Bench* session, int gpu, const std::string& log_path)
{
    NotTestedFacts facts;
    facts.started = utc_timestamp_iso();
    facts.demo = options.demo;
    facts.log_path = log_path;
    facts.reason = not_tested_word(reason);
    facts.message = trim(message);
    if (session != nullptr && gpu >= 0 && static_cast<std::size_t>(gpu) < session->devices.size()) {
        const CudaDevice& device = session->devices[static_cast<std::size_t>(gpu)];
        facts.has_gpu = true;
        facts.gpu_index = gpu;
        facts.gpu_name = device.name;
        facts.gpu_bus_id = device.pci_bus_id;
        // The identity a test of the card reads, so that its metrics keep
        // their labels whether or not it was tested.
        if (!options.demo && static_cast<std::size_t>(gpu) < session->telemetry.size())
            facts.gpu_uuid = card_identity(device, session->telemetry[static_cast<std::size_t>(gpu)]).uuid;
        facts.gpu_total_bytes = device.total_bytes;
        facts.drives_display = session->display_state_text(gpu);
    }
    if (reason != NotTested::BadArguments) {
        const TestProfile& profile = profile_row(options.settings.profile);
        facts.has_settings = true;
        facts.profile_name = profile_word(profile.name);
        facts.percent = options.settings.percent;
        facts.minutes = profile.heat_soak ? options.settings.minutes : 0;
    }
    return facts;
}

}  // namespace

std::string note_not_tested(NotTested reason, const std::string& message, const UnattendedOptions& options,
                            const Bench& bench, int gpu, std::string& result_line, OutputSink& out)
{
    const NotTestedFacts facts = describe(reason, message, options, &bench, gpu, out.log_path());
    result_line = not_tested_result_line(reason, facts.gpu_bus_id, facts.profile_name);
    out.log_result(result_line);
    remember_card_metrics(not_tested_card_metrics(facts, unix_time_seconds()));
    return render_not_tested_report(facts);
}

void record_not_tested(NotTested reason, const std::string& message, const UnattendedOptions& options,
                       const Bench* bench, int gpu)
{
    const NotTestedFacts facts = describe(reason, message, options, bench, gpu, log_path());
    log_result_line(not_tested_result_line(reason, facts.gpu_bus_id, facts.profile_name));
    remember_card_metrics(not_tested_card_metrics(facts, unix_time_seconds()));
    if (!options.json_path.empty())
        write_record_file(options.json_path, render_not_tested_report(facts), "JSON report");
}
