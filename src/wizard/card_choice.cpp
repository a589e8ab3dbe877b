/*
 * Turns the text of a GPU option into card indexes, either by filtering the whole session list for
 * "all" or by looking up each comma-separated entry. For the list "2,0,2", the repeat is dropped
 * and sorting gives 0 and 2.
 */
#include "wizard/card_choice.h"

#include <algorithm>

#include "console/format.h"
#include "wizard/unattended_run.h"
#include "wizard/wizard_session.h"

bool names_several_cards(const std::string& gpu)
{
    return to_lower(trim(gpu)) == "all" || gpu.find(',') != std::string::npos;
}

CardChoice choose_cards(const WizardSession& session, const std::string& gpu, bool allow_display)
{
    CardChoice choice;
    const int count = static_cast<int>(session.devices.size());
    if (to_lower(trim(gpu)) == "all") {
        for (int index = 0; index < count; ++index) {
            // Any answer other than "no" leaves the card out, so an uncertain display state counts
            // as a display.
            if (allow_display || session.display_state_text(index) == "no")
                choice.indices.push_back(index);
            else
                choice.left_out.push_back(index);
        }
        return choice;
    }
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type comma = gpu.find(',', start);
        const std::string wanted = trim(gpu.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        const int index = find_gpu(session.devices, wanted);
        if (index < 0) {
            // One unmatched entry voids the whole list, so cards found before it are not returned.
            choice.unmatched = wanted;
            choice.indices.clear();
            return choice;
        }
        // Compares indexes, not text, since an index and a bus id can name the same card.
        if (std::find(choice.indices.begin(), choice.indices.end(), index) == choice.indices.end())
            choice.indices.push_back(index);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    std::sort(choice.indices.begin(), choice.indices.end());
    return choice;
}
