// The printable page's own small template layer: slots in a template are
// filled with text, which is always escaped, or with markup this program
// made itself. A name from the driver can never become markup.
#pragma once

#include <string>
#include <vector>

// "&", "<", ">", '"' and "'" as character references.
std::string escape_html(const std::string& text);

struct Slot {
    std::string name;
    std::string value;
    bool markup = false;  // value is markup made by this program, kept as is
};

Slot text_slot(const std::string& name, const std::string& text);
Slot markup_slot(const std::string& name, const std::string& markup);

// Replaces each "{{name}}" of `page_template` with its slot's value. A slot
// the template lacks is ignored; a "{{name}}" without a slot stays as it is,
// so that a missing value shows on the page and in tests.
std::string fill_template(const std::string& page_template, const std::vector<Slot>& slots);

// "<tag class="...">text</tag>" with the text escaped; no class when empty.
std::string element(const std::string& tag, const std::string& css_class, const std::string& text);
