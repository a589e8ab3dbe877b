/*
 * Turns a card's memory health figures into printed lines and into a list of keyed figures. Two
 * constant tables of pointers to members drive it: one sorts the figures into printed groups, the
 * other pairs each with its machine-readable key, so a new figure needs an entry in both to show
 * up in both. Both health_lines overloads walk the groups, skip those with nothing read and leave
 * the wording to group_text.
 */
#include "engine/memory_health.h"

namespace {

struct Part {
    HealthFigure MemoryHealth::*figure;
    const char* name;
    bool is_flag;  // a yes/no figure, named only when set
};

struct Group {
    const char* label;
    std::vector<Part> parts;
};

const std::vector<Group>& groups()
{
    // Built on the first call and kept for the program's life, so the returned reference stays
    // valid. The order here is the order of the printed lines and of the counts within them.
    static const std::vector<Group> list = {
        {"Retired pages",
         {{&MemoryHealth::retired_single_bit, "single-bit", false},
          {&MemoryHealth::retired_double_bit, "double-bit", false},
          {&MemoryHealth::retirement_pending, "retirement pending", true}}},
        {"Remapped rows",
         {{&MemoryHealth::remapped_corrected, "corrected", false},
          {&MemoryHealth::remapped_uncorrected, "uncorrected", false},
          {&MemoryHealth::remapping_pending, "remapping pending", true},
          {&MemoryHealth::remapping_failed, "a remapping failed", true}}},
        {"ECC errors (lifetime)",
         {{&MemoryHealth::ecc_lifetime_corrected, "corrected", false},
          {&MemoryHealth::ecc_lifetime_uncorrected, "uncorrected", false}}},
    };
    return list;
}

bool any_read(const Group& group, const MemoryHealth& health)
{
    for (const Part& part : group.parts) {
        if ((health.*part.figure).read) return true;
    }
    return false;
}

// Counts joined by `separator` ("3 corrected", or "3" when `bare`; a count
// not read is "not available"), then ", " and the name of each set flag.
std::string group_text(const Group& group, const MemoryHealth& health, const char* separator, bool bare)
{
    // Flags are gathered apart from the counts so that they come last. Each group has at least one
    // count, and a count not read still adds text, so the ", " that starts a flag always follows
    // something.
    std::string counts;
    std::string flags;
    for (const Part& part : group.parts) {
        const HealthFigure& figure = health.*part.figure;
        if (part.is_flag) {
            if (figure.read && figure.value != 0) flags += std::string(", ") + part.name;
            continue;
        }
        // With 2 single-bit and the double-bit count not read, the text is "2 single-bit,
        // double-bit not available", or "2 / not available" when bare with " / " as separator.
        if (!counts.empty()) counts += separator;
        if (!figure.read)
            counts += bare ? std::string("not available") : std::string(part.name) + " not available";
        else
            counts += std::to_string(figure.value) + (bare ? "" : std::string(" ") + part.name);
    }
    return counts + flags;
}

bool changed(const Group& group, const MemoryHealth& before, const MemoryHealth& after)
{
    for (const Part& part : group.parts) {
        const HealthFigure& first = before.*part.figure;
        const HealthFigure& second = after.*part.figure;
        // A figure read only once is no change, since its other value is just the unread 0. Flags
        // are compared like counts.
        if (first.read && second.read && first.value != second.value) return true;
    }
    return false;
}

}  // namespace

const std::vector<NamedHealthFigure>& health_figures()
{
    static const std::vector<NamedHealthFigure> list = {
        {"retired_pages_single_bit", &MemoryHealth::retired_single_bit},
        {"retired_pages_double_bit", &MemoryHealth::retired_double_bit},
        {"retired_pages_pending", &MemoryHealth::retirement_pending},
        {"remapped_rows_corrected", &MemoryHealth::remapped_corrected},
        {"remapped_rows_uncorrected", &MemoryHealth::remapped_uncorrected},
        {"remapped_rows_pending", &MemoryHealth::remapping_pending},
        {"remapped_rows_failure", &MemoryHealth::remapping_failed},
        {"ecc_aggregate_corrected", &MemoryHealth::ecc_lifetime_corrected},
        {"ecc_aggregate_uncorrected", &MemoryHealth::ecc_lifetime_uncorrected},
    };
    return list;
}

std::vector<HealthLine> health_lines(const MemoryHealth& health)
{
    std::vector<HealthLine> lines;
    for (const Group& group : groups()) {
        if (any_read(group, health)) lines.push_back({group.label, group_text(group, health, ", ", false), false});
    }
    return lines;
}

std::vector<HealthLine> health_lines(const MemoryHealth& before, const MemoryHealth* after)
{
    std::vector<HealthLine> lines;
    for (const Group& group : groups()) {
        // Without a first reading there is nothing to compare with, so the group is dropped.
        if (!any_read(group, before)) continue;
        HealthLine line{group.label, group_text(group, before, " / ", false), false};
        if (after != nullptr && any_read(group, *after)) {
            // The names already stand left of the arrow, so the second half is bare: "2 single-bit
            // / 0 double-bit  ->  2 / 1", which also sets changed.
            line.value += "  ->  " + group_text(group, *after, " / ", true);
            line.changed = changed(group, before, *after);
        }
        lines.push_back(line);
    }
    return lines;
}
