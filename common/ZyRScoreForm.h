#pragma once
// A score form read from a recording's "SCR1" chunk: title, who scored it and when, and
// its questions. This system reads forms and never writes them.
#include "common/SettingsTree.h"
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/ZyRScoreQuestion.h"

class ZyRScoreForm
{
public:
    virtual ~ZyRScoreForm() = default;

    // Throws the tree's "No such node" error when the form has no Questions element.
    void Load(const SettingsTree& form);
    // Points earned over the weight of the answered questions; 0 when nothing weighs.
    float GetWeightedScore() const;

    std::string GetTitle() const { return title_; }
    const std::string& GetScoredBy() const { return scoredBy_; }
    int64_t GetScoredDate() const { return scoredDate_; }
    const std::vector<std::shared_ptr<ZyRScoreQuestion>>& GetQuestions() const { return questions_; }

private:
    std::string title_;
    std::vector<std::shared_ptr<ZyRScoreQuestion>> questions_;
    int64_t scoredDate_ = 0;
    std::string scoredBy_;
};
