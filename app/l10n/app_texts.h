#pragma once

// Texts shown in more than one place, each defined once. A text used in one place stays inline
// there as l.text(zh, en).
namespace pagora {

// A text in both languages; AppLocalizations::text picks one.
struct LocalizedText {
    const char16_t *zh;
    const char16_t *en;
};

namespace texts {

// The buttons of dialogs and sheets that answer no or yes.
inline constexpr LocalizedText cancel{u"取消", u"Cancel"};
inline constexpr LocalizedText confirm{u"确认", u"Confirm"};

// The four tabs: their navigation labels and their screens' titles.
inline constexpr LocalizedText homeTab{u"主页", u"Home"};
inline constexpr LocalizedText libraryTab{u"书架", u"Library"};
inline constexpr LocalizedText notesTab{u"笔记", u"Notes"};
inline constexpr LocalizedText settingsTab{u"设置", u"Settings"};

// The reader's contents and reading settings: their buttons and their sheets.
inline constexpr LocalizedText readerContents{u"目录", u"Table of Contents"};
inline constexpr LocalizedText readerSettings{u"阅读设置", u"Reading Settings"};
// Read-aloud: the top capsule's stop form and the listen capsule's stop button.
inline constexpr LocalizedText stopListening{u"停止听书", u"Stop listening"};
// The selection and search capsules' close buttons.
inline constexpr LocalizedText readerCapsuleClose{u"关闭", u"Close"};

// The PDF and image readers.
inline constexpr LocalizedText readerCrop{u"框选 / 截取", u"Select / Crop"};
inline constexpr LocalizedText readerBack{u"返回", u"Back"};
// What every reader says when the book's file is damaged or gone (the cause itself goes to the log).
inline constexpr LocalizedText readerCannotOpen{u"无法打开这本书：文件已损坏或已不存在",
                                                u"This book cannot be opened: its file is damaged or missing"};

// A picture of a book that is not drawn, on its page and in the full-screen viewer.
inline constexpr LocalizedText pictureDecodeFailed{u"图片解码失败，已跳过显示", u"Image decode failed, skipped"};
inline constexpr LocalizedText pictureTooLarge{u"图片过大，已跳过显示", u"Image too large, skipped"};

// The assistant's name: the chat screen's title and its info button.
inline constexpr LocalizedText assistantName{u"小渡", u"Mippo"};

// The remote catalogue: the import sheet's entry and the catalogue's title.
inline constexpr LocalizedText remoteCatalogTitle{u"从资源库下载 EPUB", u"Download EPUBs from Library"};

// The theme picker's first choice and the settings' theme badge.
inline constexpr LocalizedText themeFollowSystem{u"跟随系统", u"Follow system"};
// The language picker's first choice and the settings' language value.
inline constexpr LocalizedText languageFollowSystem{u"跟随系统", u"Follow System"};
// The theme modes: the theme picker's segments and the settings' theme badge.
inline constexpr LocalizedText themeLight{u"亮色", u"Light"};
inline constexpr LocalizedText themeDark{u"暗色", u"Dark"};

// The settings and the pages it opens.
inline constexpr LocalizedText settingsClose{u"关闭", u"Close"};
inline constexpr LocalizedText feedbackTitle{u"意见反馈", u"Feedback"};

} // namespace texts
} // namespace pagora
