import type { ReactNode } from "react";
import avatarDefault from "../../assets/avatar-default.png";
import type { LoginResult } from "../records";
import { BannerView, type Banner } from "../ui/Banner";
import { DragRegion } from "../ui/DragRegion";
import {
  AboutIcon,
  BoltIcon,
  CheckIcon,
  CopyIcon,
  DashboardIcon,
  HeadsetIcon,
  LogoutIcon,
  PulseIcon,
  ShieldCheckIcon,
  TagIcon,
} from "../ui/icons";
import { brandMarkAdaptive } from "../ui/marks";

export interface MainScreenProps {
  account: LoginResult | null;
  banner: Banner | null;
  onBannerClose: () => void;
  userMenuOpen: boolean;
  onToggleUserMenu: () => void;
  onCloseUserMenu: () => void;
  usernameCopied: boolean;
  onCopyUsername: () => void;
  onDashboard: () => void;
  onAbout: () => void;
  onContact: () => void;
  onLogout: () => void;
  // Parts of the screen that the wallet, agent and update features fill in.
  updateButton?: ReactNode;
  inviteButton?: ReactNode;
  balanceRow?: ReactNode;
  agentList?: ReactNode;
}

const trustItems = [
  { icon: <TagIcon size={12} />, label: "低至 1 折" },
  { icon: <ShieldCheckIcon size={12} />, label: "Agent 协议 100% 兼容检测" },
  { icon: <BoltIcon size={12} />, label: "近 100% Cache 命中保障" },
  { icon: <PulseIcon size={12} />, label: "99.5%+ SLA" },
];

function UserMenu(props: MainScreenProps) {
  const username = props.account?.username;
  return (
    <div className="userMenuWrap">
      <button
        type="button"
        className="userAvatar"
        aria-label="账户菜单"
        aria-expanded={props.userMenuOpen}
        onClick={props.onToggleUserMenu}
      >
        <img src={avatarDefault} alt="" width={30} height={30} />
      </button>
      {props.userMenuOpen && (
        <>
          <div className="menuBackdrop" onClick={props.onCloseUserMenu} />
          <div className="userMenu" role="menu">
            <button
              type="button"
              className="userMenuId"
              role="menuitem"
              title="点击复制账号名"
              aria-label={username ? `复制账号名：${username}` : "复制账号名"}
              onClick={props.onCopyUsername}
            >
              <strong>{username || "已登录"}</strong>
              <span className={props.usernameCopied ? "userMenuCopy copied" : "userMenuCopy"}>
                {props.usernameCopied ? <CheckIcon size={12} /> : <CopyIcon size={12} />}
                {props.usernameCopied ? "已复制" : "复制"}
              </span>
            </button>
            <button type="button" className="userMenuItem about" role="menuitem" onClick={props.onDashboard}>
              <span className="menuItemIcon">
                <DashboardIcon size={14} />
              </span>
              控制台
            </button>
            <button type="button" className="userMenuItem about" role="menuitem" onClick={props.onAbout}>
              <span className="menuItemIcon">
                <AboutIcon size={14} />
              </span>
              关于 Kavuro
            </button>
            <button type="button" className="userMenuItem about" role="menuitem" onClick={props.onContact}>
              <span className="menuItemIcon">
                <HeadsetIcon size={14} />
              </span>
              联系客服
            </button>
            <button type="button" className="userMenuItem" role="menuitem" onClick={props.onLogout}>
              <span className="menuItemIcon">
                <LogoutIcon size={14} />
              </span>
              退出账号
            </button>
          </div>
        </>
      )}
    </div>
  );
}

export function MainScreen(props: MainScreenProps) {
  return (
    <main className="viewport">
      <DragRegion />
      <div className="appShell mainShell">
        <div className="auroraHeader" aria-hidden="true" />
        <header className="topBar">
          <div className="brandLogo">
            <img className="brandMark" src={brandMarkAdaptive} alt="" width={22} height={23} />
            <span className="wordmark topWordmark">Belvo</span>
            {props.updateButton}
          </div>
          <div className="topBarRight">
            {props.inviteButton}
            <button
              type="button"
              className="contactIconBtn"
              aria-label="联系客服"
              title="遇到问题？联系客服"
              onClick={props.onContact}
            >
              <HeadsetIcon size={15} />
              客服
            </button>
            <UserMenu {...props} />
          </div>
        </header>
        <div className="mainScroll">
          {props.balanceRow}
          <section className="mainCard">
            {props.banner && <BannerView banner={props.banner} onClose={props.onBannerClose} />}
            {props.agentList}
            <div className="trustStrip">
              {trustItems.map((item) => (
                <span className="trustItem" key={item.label}>
                  {item.icon}
                  {item.label}
                </span>
              ))}
            </div>
          </section>
        </div>
      </div>
    </main>
  );
}
