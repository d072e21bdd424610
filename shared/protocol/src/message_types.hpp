#pragma once
// Every message type number that a codec of this library or of the server reads or writes, by
// name. A codec names the type it handles here and nowhere else, so a number appears once.
// Grouped by family; a comment gives the direction where the name alone does not.

#include <cstdint>

namespace korvane::protocol {

// Login and admission.
inline constexpr std::uint16_t kLoginErrorType = 0;
inline constexpr std::uint16_t kLoginType = 2;
inline constexpr std::uint16_t kEchoType = 4;  // framed back unchanged
inline constexpr std::uint16_t kNewUserLoginType = 6;  // refused: accounts are not made by a login
inline constexpr std::uint16_t kNicknameCheckType = 7;
inline constexpr std::uint16_t kPasswordCheckType = 11;
inline constexpr std::uint16_t kPasswordOkType = 12;

// Shares, searches and browsing.
inline constexpr std::uint16_t kAddShareType = 100;
inline constexpr std::uint16_t kRemoveShareType = 102;
inline constexpr std::uint16_t kUnshareAllType = 110;
inline constexpr std::uint16_t kSearchType = 200;
inline constexpr std::uint16_t kSearchResultType = 201;
inline constexpr std::uint16_t kSearchEndType = 202;
inline constexpr std::uint16_t kBrowseType = 211;
inline constexpr std::uint16_t kBrowseResultType = 212;
inline constexpr std::uint16_t kBrowseEndType = 213;
inline constexpr std::uint16_t kShareDirectoryType = 870;
inline constexpr std::uint16_t kAddTypedShareType = 10300;

// Transfers.
inline constexpr std::uint16_t kDownloadRequestType = 203;
inline constexpr std::uint16_t kDownloadAckType = 204;
inline constexpr std::uint16_t kDownloadErrorType = 206;
inline constexpr std::uint16_t kResumeRequestType = 215;
inline constexpr std::uint16_t kResumeReplyType = 217;
inline constexpr std::uint16_t kDownloadStartedType = 218;  // client states, no reply
inline constexpr std::uint16_t kDownloadFinishedType = 219;
inline constexpr std::uint16_t kUploadStartedType = 220;
inline constexpr std::uint16_t kUploadFinishedType = 221;
inline constexpr std::uint16_t kTransferCounterReportType = 8112;
inline constexpr std::uint16_t kTransferStateQueryType = 8113;  // another user's transfer counts
inline constexpr std::uint16_t kAlternateDownloadRequestType = 500;
inline constexpr std::uint16_t kAlternateDownloadAckType = 501;
inline constexpr std::uint16_t kUploadRequestType = 607;
inline constexpr std::uint16_t kAcceptUploadType = 608;
inline constexpr std::uint16_t kAcceptFailedType = 609;
inline constexpr std::uint16_t kQueueLimitType = 619;
inline constexpr std::uint16_t kQueueLimitNoticeType = 620;
inline constexpr std::uint16_t kDirectBrowseRequestType = 640;
inline constexpr std::uint16_t kDirectBrowseAcceptType = 641;
inline constexpr std::uint16_t kDirectBrowseErrorType = 642;

// Private messages, hotlist and ignore list.
inline constexpr std::uint16_t kPrivateMessageType = 205;
// The private-message copy for a terminal that asked at login for the recipient's name as typed.
inline constexpr std::uint16_t kTypedNameMessageCopyType = 9320;
inline constexpr std::uint16_t kHotlistAddType = 207;
inline constexpr std::uint16_t kHotlistRemoveType = 208;
inline constexpr std::uint16_t kUserSignonType = 209;
inline constexpr std::uint16_t kUserSignoffType = 210;
inline constexpr std::uint16_t kHotlistAckType = 301;
inline constexpr std::uint16_t kHotlistErrorType = 302;
inline constexpr std::uint16_t kHotlistListType = 303;
inline constexpr std::uint16_t kIgnoreListShowType = 320;
inline constexpr std::uint16_t kIgnoreAddType = 322;
inline constexpr std::uint16_t kIgnoreRemoveType = 323;
inline constexpr std::uint16_t kIgnoreClearType = 326;

// MsgServ's extension messages.
inline constexpr std::uint16_t kOfflineListAllType = 10500;
inline constexpr std::uint16_t kOfflineListUnreadType = 10501;
inline constexpr std::uint16_t kOfflineWriteType = 10502;
inline constexpr std::uint16_t kOfflineDeleteType = 10503;
inline constexpr std::uint16_t kOfflineClearType = 10504;

// Users: lookups, statistics, pings, speeds and ports.
inline constexpr std::uint16_t kServerStatsType = 214;
inline constexpr std::uint16_t kLinkSpeedQueryType = 600;
inline constexpr std::uint16_t kLinkSpeedReplyType = 601;
inline constexpr std::uint16_t kWhoisRequestType = 603;
inline constexpr std::uint16_t kWhoisResponseType = 604;
inline constexpr std::uint16_t kWhowasResponseType = 605;
inline constexpr std::uint16_t kMotdType = 621;  // the request, and each line of the answer
inline constexpr std::uint16_t kCloakType = 652;
inline constexpr std::uint16_t kSpeedChangeType = 700;
inline constexpr std::uint16_t kChangePasswordType = 701;
inline constexpr std::uint16_t kChangeDataPortType = 703;
inline constexpr std::uint16_t kDataPortErrorType = 626;
inline constexpr std::uint16_t kServerPingRequestType = 750;
inline constexpr std::uint16_t kServerVersionType = 801;
inline constexpr std::uint16_t kUserPingType = 751;  // also shows a pingall answer to a user
inline constexpr std::uint16_t kUserPongType = 752;
inline constexpr std::uint16_t kUserLookupType = 10121;
inline constexpr std::uint16_t kWhichServerType = 10119;
inline constexpr std::uint16_t kSetUserModeType = 10203;
inline constexpr std::uint16_t kZeroCountersRequestType = 10123;
inline constexpr std::uint16_t kZeroCountersReplyType = 10124;

// Channels.
inline constexpr std::uint16_t kChannelJoinType = 400;
inline constexpr std::uint16_t kChannelPartType = 401;
inline constexpr std::uint16_t kPublicMessageType = 402;
inline constexpr std::uint16_t kPublicMessageRelayType = 403;
inline constexpr std::uint16_t kChannelJoinAckType = 405;
inline constexpr std::uint16_t kChannelMemberJoinedType = 406;
inline constexpr std::uint16_t kChannelMemberLeftType = 407;
inline constexpr std::uint16_t kChannelJoinListEndType = 409;
inline constexpr std::uint16_t kChannelTopicType = 410;
inline constexpr std::uint16_t kChannelBanListType = 420;
inline constexpr std::uint16_t kChannelBanEntryType = 421;
inline constexpr std::uint16_t kChannelBanAddType = 422;
inline constexpr std::uint16_t kChannelBanRemoveType = 423;
inline constexpr std::uint16_t kChannelBanClearType = 424;
inline constexpr std::uint16_t kChannelInviteType = 430;
inline constexpr std::uint16_t kForgetChannelInvitationType = 432;
inline constexpr std::uint16_t kChannelListType = 617;  // the request, and the end of the answer
inline constexpr std::uint16_t kChannelListEntryType = 618;
inline constexpr std::uint16_t kClearChannelType = 820;
inline constexpr std::uint16_t kSetChannelLevelType = 823;
inline constexpr std::uint16_t kChannelEmoteType = 824;
inline constexpr std::uint16_t kChannelUserListEntryType = 825;
inline constexpr std::uint16_t kSetChannelLimitType = 826;
inline constexpr std::uint16_t kAllChannelsListType = 827;  // the request, and the end of the answer
inline constexpr std::uint16_t kAllChannelsListEntryType = 828;
inline constexpr std::uint16_t kChannelKickType = 829;
inline constexpr std::uint16_t kChannelUserListType = 830;
inline constexpr std::uint16_t kChannelOperatorEmoteType = 8118;
inline constexpr std::uint16_t kCreateChannelType = 8114;
inline constexpr std::uint16_t kChannelOpGiveType = 10204;
inline constexpr std::uint16_t kChannelOpTakeType = 10205;
inline constexpr std::uint16_t kDropChannelType = 10207;
inline constexpr std::uint16_t kChannelWallopType = 10208;
inline constexpr std::uint16_t kChannelModeType = 10209;
inline constexpr std::uint16_t kChannelInviteChannelFirstType = 10210;
inline constexpr std::uint16_t kVoiceGiveType = 10211;
inline constexpr std::uint16_t kVoiceTakeType = 10212;

// Notices.
inline constexpr std::uint16_t kErrorMessageType = 404;
inline constexpr std::uint16_t kWallopType = 627;
inline constexpr std::uint16_t kAnnouncementType = 628;

// Operator commands.
inline constexpr std::uint16_t kChangeUserLevelType = 606;
inline constexpr std::uint16_t kKillUserType = 610;
inline constexpr std::uint16_t kNukeUserType = 611;
inline constexpr std::uint16_t kSetUserPortType = 613;
inline constexpr std::uint16_t kBanAddType = 612;
inline constexpr std::uint16_t kBanRemoveType = 614;
inline constexpr std::uint16_t kBanListType = 615;  // the request, and the end of the answer
inline constexpr std::uint16_t kBanListEntryType = 616;
inline constexpr std::uint16_t kMuzzleType = 622;
inline constexpr std::uint16_t kUnmuzzleType = 623;
inline constexpr std::uint16_t kSetUserSpeedType = 625;
inline constexpr std::uint16_t kSetUserPasswordType = 753;
inline constexpr std::uint16_t kSetConfigVariableType = 810;
inline constexpr std::uint16_t kReloadConfigType = 800;  // handled as a restart
inline constexpr std::uint16_t kRedirectUserType = 821;
inline constexpr std::uint16_t kCycleUserType = 822;
inline constexpr std::uint16_t kGlobalUserListType = 831;
inline constexpr std::uint16_t kGlobalUserListEntryType = 832;
inline constexpr std::uint16_t kMuzzleInvertType = 8108;
inline constexpr std::uint16_t kConsoleCommandType = 8109;
inline constexpr std::uint16_t kRestartServerType = 8104;
inline constexpr std::uint16_t kFilenameBlockAddType = 8105;
inline constexpr std::uint16_t kFilenameBlockRemoveType = 8106;
inline constexpr std::uint16_t kFilenameBlockListType = 8107;
inline constexpr std::uint16_t kNameBanType = 8116;
inline constexpr std::uint16_t kNameUnbanType = 8117;
inline constexpr std::uint16_t kServerAliasesType = 8119;
inline constexpr std::uint16_t kAnonymousMessageType = 8121;  // a private message in the server's name
inline constexpr std::uint16_t kFriendsType = 8115;
inline constexpr std::uint16_t kGhostType = 8120;
inline constexpr std::uint16_t kServerAllowedType = 8122;
inline constexpr std::uint16_t kClientBlocklistType = 8123;
inline constexpr std::uint16_t kUnregisterUserType = 8124;
inline constexpr std::uint16_t kSetServerPasswordsType = 8125;
inline constexpr std::uint16_t kSetRemoteVariableType = 8126;
inline constexpr std::uint16_t kAllRemoteVariablesType = 8127;
inline constexpr std::uint16_t kServerRebootType = 8128;
inline constexpr std::uint16_t kServerConnectType = 10100;
inline constexpr std::uint16_t kServerDisconnectType = 10101;
inline constexpr std::uint16_t kServerKillType = 10110;
inline constexpr std::uint16_t kServerRemoveType = 10111;
inline constexpr std::uint16_t kLinkedServersType = 10112;
inline constexpr std::uint16_t kServerUsageStatsType = 10115;
inline constexpr std::uint16_t kSoftwareStatsType = 10118;
inline constexpr std::uint16_t kRegisterUserType = 10200;

// Between linked servers only.
inline constexpr std::uint16_t kLinkRefusalType = 0;  // a refusing peer's reason text
inline constexpr std::uint16_t kLinkAnnounceType = 920;
inline constexpr std::uint16_t kLinkHelloType = 8000;
inline constexpr std::uint16_t kLinkHelloReplyType = 8001;
inline constexpr std::uint16_t kLinkChannelModeType = 8002;
inline constexpr std::uint16_t kLinkRoutedType = 8003;
inline constexpr std::uint16_t kLinkRemoteDisconnectType = 8004;
inline constexpr std::uint16_t kLinkChallengeType = 8005;
inline constexpr std::uint16_t kLinkProofType = 8006;
inline constexpr std::uint16_t kLinkRelayType = 8007;
inline constexpr std::uint16_t kLinkVoiceStateType = 8009;
inline constexpr std::uint16_t kLinkChannelMemberType = 8010;
inline constexpr std::uint16_t kLinkServerAnnouncementType = 8011;
inline constexpr std::uint16_t kLinkUserRecordType = 8012;
inline constexpr std::uint16_t kLinkUserReannounceType = 8013;
inline constexpr std::uint16_t kLinkRemoteBanType = 8014;
inline constexpr std::uint16_t kLinkNoticeType = 8015;
inline constexpr std::uint16_t kLinkCompressedType = 8016;
inline constexpr std::uint16_t kLinkUserUpdateType = 8017;
inline constexpr std::uint16_t kLinkAccountUpdateType = 8020;
inline constexpr std::uint16_t kLinkBanRowType = 8021;
inline constexpr std::uint16_t kLinkBanListRowType = 8024;
inline constexpr std::uint16_t kLinkAccountRowType = 8026;
inline constexpr std::uint16_t kLinkServerAliasType = 8029;
inline constexpr std::uint16_t kLinkChannelClearType = 8028;  // also a channel mode change
inline constexpr std::uint16_t kLinkUserMessageType = 8100;
inline constexpr std::uint16_t kLinkChannelBanType = 8111;
inline constexpr std::uint16_t kLinkPingType = 10120;  // also sent by clients: ping all servers

// The NCP extension.
inline constexpr std::uint16_t kNcpCompressedRunType = 9230;
inline constexpr std::uint16_t kNcpHashResultType = 9275;

}  // namespace korvane::protocol
