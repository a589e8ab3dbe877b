#include "run/card_sink.h"

#include <cerrno>
#include <cstring>

#include "console/outside_text.h"
#include "platform/files.h"

CardSink::~CardSink()
{
    close_log();
}

bool CardSink::open_log(const std::string& path, std::string& error)
{
    if (file_ != nullptr) {
        error = "a log is open already";
        return false;
    }
    const platform::NewFile created = platform::create_new_file(path, platform::FileMode::Text, file_, error);
    if (created == platform::NewFile::Created) {
        path_ = path;
        return true;
    }
    if (created != platform::NewFile::Failed) error = path + " exists already";
    file_ = nullptr;
    return false;
}

void CardSink::close_log()
{
    if (file_ != nullptr && std::fclose(file_) != 0 && !failed_) log_failed(std::strerror(errno));
    file_ = nullptr;
}

void CardSink::log_failed(const std::string& reason)
{
    failed_ = true;
    kept_.push_back(KeptLine{"  Could not write the card's log " + path_ + ": " + reason, Default, true});
}

void CardSink::line(const std::string& text, Colour colour, bool to_log)
{
    kept_.push_back(KeptLine{text, colour, false});
    if (to_log) log(text);
}

void CardSink::error_line(const std::string& text)
{
    kept_.push_back(KeptLine{text, Default, true});
    log(text);
}

void CardSink::log(const std::string& text)
{
    log_result(not_a_result_line(text));
}

// Every write is checked; the first failure is said once, on the caller's
// standard error, and a RESULT line the log did not take goes there too.
void CardSink::log_result(const std::string& line)
{
    if (file_ != nullptr && !failed_) {
        errno = 0;
        if (std::fwrite(line.data(), 1, line.size(), file_) == line.size() && std::fputc('\n', file_) != EOF &&
            std::fflush(file_) == 0)
            return;
        log_failed(errno != 0 ? std::strerror(errno) : "the disk took only part of it");
    }
    if (line.rfind(result_line_mark, 0) == 0) kept_.push_back(KeptLine{line, Default, true});
}
