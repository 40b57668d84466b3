import { useRef, type KeyboardEvent, type MouseEvent } from "react";
import giftIcon from "../../assets/gift.png";
import { HeroAnimation } from "../hero/HeroAnimation";
import { BannerView, type Banner } from "../ui/Banner";
import { GoogleMark, KeyIcon, MailIcon, PhoneIcon, WarningIcon } from "../ui/icons";
import { DragRegion } from "../ui/DragRegion";

export type LoginMethod = "phone" | "email";

export const phonePattern = /^1[3-9]\d{9}$/;
export const emailPattern = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export interface LoginFormState {
  method: LoginMethod;
  phone: string;
  phoneCode: string;
  email: string;
  emailCode: string;
  inviteCode: string;
  inviteAutoFilled: boolean;
  phoneTouched: boolean;
  phoneCountdown: number;
  emailCountdown: number;
  sendingMethod: LoginMethod | null;
}

// Phone and code keep their digits, cut to length only after cleaning (as the invite code is): a
// length limit on the input itself would cut a pasted "138-0013-8000" before its dashes are gone.
export const cleanPhone = (text: string) => text.replace(/\D/g, "").slice(0, 11);
export const cleanCode = (text: string) => text.replace(/\D/g, "").slice(0, 6);

export function identifierValid(form: LoginFormState): boolean {
  return form.method === "phone" ? phonePattern.test(form.phone.trim()) : emailPattern.test(form.email.trim());
}

export interface LoginScreenProps {
  form: LoginFormState;
  busy: boolean;
  banner: Banner | null;
  onBannerClose: () => void;
  onPhoneChange: (text: string) => void;
  onPhoneBlur: () => void;
  onEmailChange: (text: string) => void;
  onCodeChange: (text: string) => void;
  onInviteChange: (text: string) => void;
  onSwitchMethod: () => void;
  onSendCode: () => void;
  onLogin: () => void;
  onGoogle: () => void;
}

export function LoginScreen(props: LoginScreenProps) {
  const { form, busy } = props;
  const pane = useRef<HTMLDivElement>(null);
  const isPhone = form.method === "phone";
  const valid = identifierValid(form);
  const countdown = isPhone ? form.phoneCountdown : form.emailCountdown;
  const code = isPhone ? form.phoneCode : form.emailCode;
  const pending = form.sendingMethod !== null;
  const phoneError = isPhone && form.phoneTouched && form.phone !== "" && !valid;

  // The dotted background's highlight follows the pointer without re-rendering the form.
  const trackPointer = (event: MouseEvent<HTMLDivElement>) => {
    const element = pane.current;
    if (!element) return;
    const box = element.getBoundingClientRect();
    element.style.setProperty("--mx", `${event.clientX - box.left}px`);
    element.style.setProperty("--my", `${event.clientY - box.top}px`);
  };
  const submitOnEnter = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") props.onLogin();
  };

  return (
    <main className="viewport">
      <DragRegion />
      <div className="appShell loginShell">
        <section className="brandPanel">
          <div className="brandCopy">
            <div className="wordmark brandWordmark">Belvo</div>
            <div className="brandTagline">免订阅，一键尝鲜全球 Agents</div>
          </div>
          <HeroAnimation />
        </section>
        <div className="loginPane dotField" ref={pane} onMouseMove={trackPointer}>
          <form className="loginForm" onSubmit={(event) => event.preventDefault()} noValidate>
            <h1>登录 / 注册</h1>
            <p className="loginHint">
              {isPhone
                ? "使用手机号验证码登录，未注册的手机号将自动创建账号。"
                : "使用邮箱验证码登录，未注册的邮箱将自动创建账号。"}
            </p>

            {isPhone ? (
              <div className="field">
                <label className="fieldLabel" htmlFor="loginPhone">手机号</label>
                <span className="inputWrap">
                  <span className="inputIcon">
                    <PhoneIcon />
                  </span>
                  <input
                    id="loginPhone"
                    type="tel"
                    placeholder="请输入手机号"
                    autoComplete="tel"
                    value={form.phone}
                    disabled={busy}
                    onChange={(event) => props.onPhoneChange(event.target.value)}
                    onBlur={props.onPhoneBlur}
                  />
                </span>
                {phoneError && (
                  <span className="fieldError">
                    <WarningIcon size={13} />
                    手机号格式不正确，请输入 11 位大陆手机号
                  </span>
                )}
              </div>
            ) : (
              <div className="field">
                <label className="fieldLabel" htmlFor="loginEmail">邮箱</label>
                <span className="inputWrap">
                  <span className="inputIcon">
                    <MailIcon />
                  </span>
                  <input
                    id="loginEmail"
                    type="email"
                    placeholder="请输入邮箱"
                    autoComplete="email"
                    value={form.email}
                    disabled={busy}
                    onChange={(event) => props.onEmailChange(event.target.value)}
                  />
                </span>
              </div>
            )}

            <div className="field">
              <label className="fieldLabel" htmlFor="loginCode">验证码</label>
              <span className="inputWrap">
                <span className="inputIcon">
                  <KeyIcon />
                </span>
                <input
                  id="loginCode"
                  type="text"
                  inputMode="numeric"
                  placeholder="请输入验证码"
                  autoComplete="one-time-code"
                  value={code}
                  disabled={busy}
                  onChange={(event) => props.onCodeChange(event.target.value)}
                  onKeyDown={submitOnEnter}
                />
                <button
                  type="button"
                  className="codeBtn"
                  disabled={busy || pending || countdown > 0 || !valid}
                  onClick={props.onSendCode}
                >
                  {pending ? "发送中" : countdown > 0 ? `${countdown}s` : "获取验证码"}
                </button>
              </span>
            </div>

            <div className="field inviteField">
              <label className="fieldLabel" htmlFor="loginInvite">邀请码（选填）</label>
              <span className="inputWrap inviteFieldControl">
                <span className="inputIcon inviteGiftIcon">
                  <img src={giftIcon} alt="" width={18} height={18} />
                </span>
                <input
                  id="loginInvite"
                  type="text"
                  autoComplete="off"
                  placeholder={form.inviteAutoFilled ? "已自动填入" : "请输入邀请码"}
                  value={form.inviteCode}
                  disabled={busy}
                  onChange={(event) => props.onInviteChange(event.target.value)}
                  onKeyDown={submitOnEnter}
                />
              </span>
            </div>

            {props.banner && <BannerView banner={props.banner} onClose={props.onBannerClose} />}

            <button type="button" className="loginCta" disabled={busy} onClick={props.onLogin}>
              {busy ? (
                <>
                  <span className="ctaSpinner" aria-hidden="true" />
                  正在登录
                </>
              ) : (
                "登录 / 注册"
              )}
            </button>

            <div className="loginDivider">
              <span>其他方式登录</span>
            </div>

            <div className="loginProviders">
              <button type="button" className="providerBtn" disabled={busy} onClick={props.onGoogle}>
                <GoogleMark />
                Google
              </button>
              <button type="button" className="providerBtn" disabled={busy} onClick={props.onSwitchMethod}>
                {isPhone ? <MailIcon /> : <PhoneIcon />}
                {isPhone ? "邮箱" : "手机"}
              </button>
            </div>

            <p className="loginTrust">由 Kavuro 驱动 · 企业级 Agentic LLM 统一网关</p>
          </form>
        </div>
      </div>
    </main>
  );
}
