#pragma once

// The outside web addresses the program opens, kept together. None is shown
// to the user.

namespace links {

// The fan site's avatar page ("Zarvik纸娃娃网站"); its path is "/avatar/".
inline constexpr char SiteAvatarPage[] = "https://www.zarvik.example/avatar/";
// The fan community's forum ("Moltrane论坛").
inline constexpr char CommunityForum[] = "https://forum.moltrane.example/";
// The maker's tutorial page (HelpWindow "使用教程(百度空间)").
inline constexpr char MakerTutorialPage[] = "https://blog.maker.example/tutorial";
// The maker's update page (AboutWindow "检查更新").
inline constexpr char MakerUpdatePage[] = "https://blog.maker.example/update";

} // namespace links
