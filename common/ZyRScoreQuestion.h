#pragma once
// One question of a score form: its text, answer type (0 yes/no, 1 graded 0..4), weight
// and answer (-1 while unanswered). Texts are UTF-8.
#include "common/SettingsTree.h"
#include <memory>
#include <string>

class ZyRScoreQuestion : public std::enable_shared_from_this<ZyRScoreQuestion>
{
public:
    virtual ~ZyRScoreQuestion() = default;

    // Never fails: values that are missing or not numbers keep their defaults.
    void Load(const SettingsTree& element);

    const std::string& GetQuestion() const { return question_; }
    int GetAnswerType() const { return answerType_; }
    int GetWeight() const { return weight_; }
    int GetAnswer() const { return answer_; }

private:
    std::string question_;
    int answerType_ = 0;
    int weight_ = 1;
    int answer_ = -1;
};
