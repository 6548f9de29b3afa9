/*
 * Spreads a reader's progress reports evenly: each report sets the next threshold, so that Done
 * mostly costs one comparison.
 */
#include "pictures/Readers.h"

#include <algorithm>
#include <cstdint>

TProgress::TProgress(const TProgressFn& listener, const QImage& picture, TOrder order, int steps)
    : FListener(listener), FPicture(picture), FOrder(order), FSteps(steps > 0 ? steps : picture.height())
{
    if (FListener && FSteps > 0)
        FNext = std::min(Step(), FSteps);
}

int TProgress::Step() const
{
    return (FSteps + Reports - 1) / Reports;
}

void TProgress::Report(int done)
{
    done = std::min(done, FSteps);
    int top = 0, bottom = FPicture.height();
    if (FOrder == TOrder::TopDown)
        bottom = done;
    else if (FOrder == TOrder::BottomUp)
        top = bottom - done;
    FListener(FPicture, top, bottom);
    // 100 steps give a Step of 7, so Report(20) sets FNext to 21 and Report(100) sets it to
    // INT_MAX.
    const std::int64_t next = (std::int64_t(done) / Step() + 1) * Step();
    FNext = done >= FSteps ? INT_MAX : int(std::min<std::int64_t>(next, FSteps));
}
