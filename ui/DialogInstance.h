#pragma once
// One running instance of a dialog program (the configuration editor, the setup wizard):
// the first start serves "activate", which brings its open dialog to the front; a second
// start sends "activate" to the first and is told to end.
namespace platform {
class SingleInstance;
}

namespace zyr::ui {

// True when this start holds the instance (and serves it from now on); false when another
// start holds it, which has been asked to come to the front.
bool HoldDialogInstance(platform::SingleInstance& instance);

} // namespace zyr::ui
