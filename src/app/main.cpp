/*
 * Turns the arguments into strings, passes pointers to them to run_program, and returns its
 * status.
 */
#include "app/program.h"

#include <string>
#include <vector>

#include "platform/arguments.h"

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments = platform::utf8_arguments(argc, argv);
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
    pointers.push_back(nullptr);
    // The count leaves out the closing null.
    return run_program(static_cast<int>(arguments.size()), pointers.data());
}
