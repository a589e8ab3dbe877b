#include "run/card_sink.h"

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
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
}

void CardSink::seal(const std::string& last)
{
    const std::lock_guard<std::mutex> hold(lock_);
    if (sealed_) return;
    write_log(last);
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    sealed_ = true;
}

void CardSink::line(const std::string& text, Colour colour, bool to_log)
{
    const std::lock_guard<std::mutex> hold(lock_);
    if (sealed_) return;
    kept_.push_back(KeptLine{text, colour, false});
    if (to_log) write_log(text);
}

void CardSink::error_line(const std::string& text)
{
    const std::lock_guard<std::mutex> hold(lock_);
    if (sealed_) return;
    kept_.push_back(KeptLine{text, Default, true});
    write_log(text);
}

void CardSink::log(const std::string& text)
{
    const std::lock_guard<std::mutex> hold(lock_);
    if (!sealed_) write_log(text);
}

void CardSink::write_log(const std::string& text)
{
    if (file_ == nullptr) return;
    std::fwrite(text.data(), 1, text.size(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
}
