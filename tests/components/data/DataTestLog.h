#ifndef DATATESTLOG_H
#define DATATESTLOG_H

#include "TestSupport.h"

// The data tests look at failure lines only.
class DataTestLog : public testsupport::LogCapture
{
public:
    DataTestLog() : testsupport::LogCapture("WRN") {}
};

#endif // DATATESTLOG_H
