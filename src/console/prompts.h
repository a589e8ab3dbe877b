// The three kinds of question: menu, number, yes/no. Enter takes the shown
// default; once standard input has ended every question takes its default.
#pragma once

#include <string>
#include <vector>

extern bool input_closed;

std::string read_line();
int choose_option(const std::string& title, const std::vector<std::string>& options, int default_index);
int ask_number(const std::string& label, int minimum, int maximum, int default_value);
bool ask_yes_no(const std::string& question, bool default_yes, bool enter_means_no = false);
