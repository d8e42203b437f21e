/*
 * Fills a score form from a settings tree and rates its answered questions by weight.
 */
#include "common/ZyRScoreForm.h"

void ZyRScoreForm::Load(const SettingsTree& form)
{
    title_ = form.get<std::string>("Title", "");
    scoredBy_ = form.get<std::string>("ScoredBy", "");
    scoredDate_ = form.get<int64_t>("ScoredDate", 0);
    // Looked up before the list is cleared, so when Questions is missing the throw leaves the
    // earlier questions in place.
    const auto& list = form.get_child("Questions");
    questions_.clear();
    for (const auto& [key, element] : list) {
        if (key != "Question")
            continue; // letter case counts here
        auto q = std::make_shared<ZyRScoreQuestion>();
        q->Load(element);
        questions_.push_back(std::move(q));
    }
}

// Example: a yes/no question of weight 2 answered 0 earns 2, a graded one of weight 1 answered 2
// earns 0.5, giving 2.5 / 3 ≈ 0.83.
float ZyRScoreForm::GetWeightedScore() const
{
    float weights = 0.0f, points = 0.0f;
    for (const auto& q : questions_) {
        if (q->GetAnswer() < 0)
            continue;
        weights += static_cast<float>(q->GetWeight());
        if (q->GetAnswerType() == 0)
            points += q->GetAnswer() == 0 ? static_cast<float>(q->GetWeight()) : 0.0f;
        else
            points += static_cast<float>(q->GetAnswer()) * static_cast<float>(q->GetWeight()) * 0.25f;
    }
    return weights == 0.0f ? 0.0f : points / weights;
}
