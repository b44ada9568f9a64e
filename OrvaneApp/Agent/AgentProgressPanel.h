#pragma once

#include <memory>

#include "OrvaneApp/Agent/AgentProgressPresenting.h"

class QLabel;
class QPushButton;
class QWidget;

namespace orvane {

// A frameless panel in the bottom-right corner of the primary screen, above
// other windows. It never takes the keyboard focus: the agent types into the
// window that has it.
class AgentProgressPanel final : public AgentProgressPresenting {
public:
  AgentProgressPanel();
  ~AgentProgressPanel() override;

  void show(const AgentProgress& progress) override;
  void hide() override;

  // For tests: the panel's window (made on the first show), and its texts.
  QWidget* window() const { return window_.get(); }

private:
  void build();
  void place();

  std::unique_ptr<QWidget> window_;
  QLabel* goal_ = nullptr;
  QLabel* step_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* abort_ = nullptr;
};

}  // namespace orvane
