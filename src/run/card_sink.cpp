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
    const std::lock_guard<std::mutex> hold(lock_);
    close_file();
}

void CardSink::seal(const std::string& last)
{
    const std::lock_guard<std::mutex> hold(lock_);
    if (sealed_) return;
    write_log(last);
    close_file();
    sealed_ = true;
}

void CardSink::close_file()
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
    const std::lock_guard<std::mutex> hold(lock_);
    if (sealed_) return;
    kept_.push_back(KeptLine{text, colour, false});
    if (to_log) write_log(not_a_result_line(text));
}

void CardSink::error_line(const std::string& text)
{
    const std::lock_guard<std::mutex> hold(lock_);
    if (sealed_) return;
    kept_.push_back(KeptLine{text, Default, true});
    write_log(not_a_result_line(text));
}

void CardSink::log(const std::string& text)
{
    const std::lock_guard<std::mutex> hold(lock_);
    if (!sealed_) write_log(not_a_result_line(text));
}

void CardSink::log_result(const std::string& line)
{
    const std::lock_guard<std::mutex> hold(lock_);
    if (!sealed_) write_log(line);
}

// Every write is checked; the first failure is said once, on the caller's
// standard error, and a RESULT line the log did not take goes there too.
void CardSink::write_log(const std::string& line)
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
