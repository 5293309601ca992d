#ifndef KCMOTIONPOLL_H
#define KCMOTIONPOLL_H

#include <functional>

// Asks query again and again, pausing pauseMs (in the injectable clock's time) between two
// questions, until it reports done (0), fails (its result) or limitMs have passed
// (kcMotionPollTimedOut). The caller says what a time-out means.
constexpr int kcMotionPollTimedOut = 1;
int kcPollUntilDone(const std::function<int(bool& done)>& query, int limitMs, int pauseMs);

#endif // KCMOTIONPOLL_H
