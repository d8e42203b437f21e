/*
 * Reads one question's text and numbers from its element, falling back to each member's current
 * value and forcing any answer type other than 0 or 1 to 0.
 */
#include "common/ZyRScoreQuestion.h"

#include "common/QVLogger.h"

void ZyRScoreQuestion::Load(const SettingsTree& element)
{
    question_ = element.get<std::string>("Question", "");
    answerType_ = element.get<int>("Type", answerType_);
    weight_ = element.get<int>("Weight", weight_);
    answer_ = element.get<int>("Answer", answer_);
    if (answerType_ != 0 && answerType_ != 1) {
        AppLog().Printf("NotationForm - ### WARNING ### Answer type out of range, fixed to 'Yes/No'.\n");
        answerType_ = 0;
    }
}
