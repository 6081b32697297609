// NSOpenPanel as the file dialog on macOS. Run modally on the main thread,
// which is where the window's frame asks for it.
#include "platform/file_dialog.h"

#import <AppKit/AppKit.h>

namespace zp::platform {
namespace {

namespace fs = std::filesystem;

NSString* ns_text(const std::string& s) { return [NSString stringWithUTF8String:s.c_str()] ?: @""; }

class OpenPanelDialog final : public FileDialog {
 public:
  bool available() const override { return true; }

  Result<std::optional<fs::path>> choose(const DialogRequest& request) override {
    @autoreleasepool {
      NSOpenPanel* panel = [NSOpenPanel openPanel];
      const bool folder = request.kind == DialogRequest::Kind::Folder;
      panel.canChooseFiles = !folder;
      panel.canChooseDirectories = folder;
      panel.canCreateDirectories = folder;
      panel.allowsMultipleSelection = NO;
      panel.resolvesAliases = YES;
      if (!request.title.empty()) panel.message = ns_text(request.title);
      if (!folder && request.filter && !request.filter->extensions.empty()) {
        NSMutableArray<NSString*>* types = [NSMutableArray array];
        for (const auto& ext : request.filter->extensions) [types addObject:ns_text(ext)];
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
        // allowedContentTypes needs macOS 11's UniformTypeIdentifiers; the
        // extension list works on every version the program runs on.
        panel.allowedFileTypes = types;
#pragma clang diagnostic pop
      }
      if (!request.start.empty()) {
        fs::path dir = request.start;
        if (!folder) {
          panel.nameFieldStringValue = ns_text(dir.filename().string());
          dir = dir.parent_path();
        }
        panel.directoryURL = [NSURL fileURLWithPath:ns_text(dir.string()) isDirectory:YES];
      }
      if ([panel runModal] != NSModalResponseOK) return std::optional<fs::path>();
      NSURL* url = panel.URLs.firstObject;
      if (url == nil || !url.fileURL) return std::optional<fs::path>();
      return std::optional<fs::path>(fs::path(url.fileSystemRepresentation));
    }
  }
};

}  // namespace

std::unique_ptr<FileDialog> system_file_dialog() { return std::make_unique<OpenPanelDialog>(); }

}  // namespace zp::platform
