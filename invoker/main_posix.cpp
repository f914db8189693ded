// The invoker's entry point on POSIX: a plain main that ignores its arguments.
#include "invoker_helper.h"

int main() { return invoker::runInvoker(); }
