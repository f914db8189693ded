// The log4cplus row: FileAppender with UseLockFile and ImmediateFlush, a peer that serialises
// processes through a lock file.
#include <log4cplus/fileappender.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include "bench_line.h"
#include "row_writer.h"

namespace bench {
namespace {

class Log4cplusWriter : public RowWriter {
 public:
  bool Open(const std::string& path) override {
    log4cplus::helpers::Properties props;
    props.setProperty(LOG4CPLUS_TEXT("File"), LOG4CPLUS_STRING_TO_TSTRING(path));
    props.setProperty(LOG4CPLUS_TEXT("Append"), LOG4CPLUS_TEXT("true"));
    props.setProperty(LOG4CPLUS_TEXT("ImmediateFlush"), LOG4CPLUS_TEXT("true"));
    props.setProperty(LOG4CPLUS_TEXT("UseLockFile"), LOG4CPLUS_TEXT("true"));
    log4cplus::SharedAppenderPtr appender(new log4cplus::FileAppender(props));
    // Our line layout, CR LF included, so that every row writes lines of the same size.
    appender->setLayout(std::make_unique<log4cplus::PatternLayout>(LOG4CPLUS_TEXT(
        "%D{%m/%d/%y %H:%M:%S:%q} | [%p] |  |  |  | %c |  |  | %T | %m\r\n")));
    logger_ = log4cplus::Logger::getInstance(LOG4CPLUS_STRING_TO_TSTRING(kSourceName));
    logger_.addAppender(appender);
    logger_.setAdditivity(false);
    logger_.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
    return true;
  }

  void Write() override { LOG4CPLUS_ERROR_STR(logger_, message_); }

  void Close() override { logger_.removeAllAppenders(); }

 private:
  log4cplus::Initializer initializer_;
  log4cplus::Logger logger_;
  const log4cplus::tstring message_ = LOG4CPLUS_STRING_TO_TSTRING(kMessage);
};

std::unique_ptr<RowWriter> Make() { return std::make_unique<Log4cplusWriter>(); }

BENCH_ROW(kRegistered, "log4cplus", "log4cplus: FileAppender, UseLockFile", 40, true, &Make,
          true);

}  // namespace
}  // namespace bench
