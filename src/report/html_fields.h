// The page's small building blocks: a labelled row, a section, a list.
// Every text is escaped here; markup passed in was made by this program.
#pragma once

#include <string>
#include <vector>

// "<tr><th>label</th><td class=css>value</td></tr>".
std::string field_row(const std::string& label, const std::string& value, const std::string& css = std::string());

// "<section id=..."><h2>title</h2>body</section>".
std::string section(const std::string& id, const std::string& title, const std::string& body);

// "<ul class=css><li>item</li>...</ul>"; `tag` "ol" for a ranked list.
std::string text_list(const std::vector<std::string>& items, const std::string& css = std::string(),
                      const char* tag = "ul");

std::string count_text(unsigned long long count);
