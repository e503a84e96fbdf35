#include "testsupport.h"

#include "base/settings.h"
#include "platform/clock.h"

namespace kelmora::test {

void Fresh::SetUp() {
    resetsettings();
    resetclock();
}

void Fresh::TearDown() {
    resetsettings();
    resetclock();
}

} // namespace kelmora::test
