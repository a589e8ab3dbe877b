#include "run/card_sink.h"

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
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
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

void CardSink::log_result(const std::string& line)
{
    if (file_ == nullptr) return;
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
}
