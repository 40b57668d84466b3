import { useCallback, useEffect, useRef, useState } from "react";
import { commandClient } from "../client/commandClient";
import { friendlyError } from "../client/errors";
import { routerEnvironment } from "../config";
import type { LoginResult } from "../records";
import { useSession } from "../session/SessionProvider";
import { telemetryUserBlock, trackEvent } from "../telemetry/telemetry";
import { readInviteFromClipboard, sanitizeInviteCode } from "./invite";
import {
  cleanCode,
  cleanPhone,
  identifierValid,
  type LoginFormState,
  type LoginMethod,
  type LoginScreenProps,
} from "./LoginScreen";

const siteUrl = routerEnvironment.siteUrl;

const emptyLoginForm: LoginFormState = {
  method: "phone",
  phone: "",
  phoneCode: "",
  email: "",
  emailCode: "",
  inviteCode: "",
  inviteAutoFilled: false,
  phoneTouched: false,
  phoneCountdown: 0,
  emailCountdown: 0,
  sendingMethod: null,
};

export type LoginFormActions = Pick<
  LoginScreenProps,
  | "onPhoneChange"
  | "onPhoneBlur"
  | "onEmailChange"
  | "onCodeChange"
  | "onInviteChange"
  | "onSwitchMethod"
  | "onSendCode"
  | "onLogin"
  | "onGoogle"
>;

export interface LoginForm {
  form: LoginFormState;
  actions: LoginFormActions;
  // Empties the form and lets the next visit read the clipboard again.
  reset: () => void;
}

interface LoginFormOptions {
  setBusy: (busy: boolean) => void;
  showToast: (text: string) => void;
}

export function useLoginForm({ setBusy, showToast }: LoginFormOptions): LoginForm {
  const { screen, setBanner, reportEvent, eventContext, enterMain, saveSession, refreshAccount } = useSession();
  const [form, setForm] = useState<LoginFormState>(emptyLoginForm);
  const clipboardInviteTried = useRef(false);
  const codeRequestInFlight = useRef(false);
  const inviteRef = useRef("");
  inviteRef.current = form.inviteCode;

  // Code countdowns tick together while either runs.
  const { phoneCountdown, emailCountdown } = form;
  useEffect(() => {
    if (phoneCountdown <= 0 && emailCountdown <= 0) return;
    const timer = setInterval(() => {
      setForm((f) => ({
        ...f,
        phoneCountdown: Math.max(0, f.phoneCountdown - 1),
        emailCountdown: Math.max(0, f.emailCountdown - 1),
      }));
    }, 1000);
    return () => clearInterval(timer);
  }, [phoneCountdown, emailCountdown]);

  // The clipboard is read for an invite code once per visit of the login screen.
  useEffect(() => {
    if (screen !== "login" || clipboardInviteTried.current || form.inviteCode.trim() !== "") return;
    clipboardInviteTried.current = true;
    void readInviteFromClipboard().then((code) => {
      if (!code || inviteRef.current.trim() !== "") return;
      setForm((f) => (f.inviteCode.trim() === "" ? { ...f, inviteCode: code, inviteAutoFilled: true } : f));
    });
  }, [screen, form.inviteCode]);

  const hasInviteCode = sanitizeInviteCode(form.inviteCode) !== "";

  const adoptAccount = (next: LoginResult, method: LoginMethod | "google", withInvite: boolean) => {
    enterMain(next);
    const properties = {
      routerEnv: routerEnvironment.name,
      method,
      billingMode: next.billingMode ?? null,
      hasKeyId: Boolean(next.keyId),
      hasInviteCode: withInvite,
    };
    const user = telemetryUserBlock(next);
    trackEvent(siteUrl, "auth.login_succeeded", { user, properties: { ...properties, source: "kavuro-desktop" } });
    trackEvent(siteUrl, "desktop.login_succeeded", { user, properties });
    saveSession(next);
    void refreshAccount(next);
  };

  const sendCode = async () => {
    const method = form.method;
    const countdown = method === "phone" ? form.phoneCountdown : form.emailCountdown;
    if (codeRequestInFlight.current || countdown > 0) return;
    const context = eventContext.current;
    const identifier = (method === "phone" ? form.phone : form.email).trim();
    const countdownKey = method === "phone" ? "phoneCountdown" : "emailCountdown";
    codeRequestInFlight.current = true;
    setForm((f) => ({ ...f, sendingMethod: method }));
    setBanner(null);
    reportEvent("desktop.verification_code_requested", { method }, context);
    try {
      await commandClient.sendVerificationCode({
        siteUrl,
        loginMethod: method,
        identifier,
        countryCode: method === "phone" ? "86" : undefined,
      });
      setForm((f) => ({ ...f, [countdownKey]: 60 }));
      reportEvent("desktop.verification_code_sent", { method }, context);
      showToast("验证码已发送");
    } catch (failure) {
      setForm((f) => ({ ...f, [countdownKey]: 0 }));
      reportEvent("desktop.verification_code_failed", { method, errorMessage: friendlyError(failure) }, context);
      setBanner({ kind: "error", title: "发送失败", text: friendlyError(failure) });
    } finally {
      codeRequestInFlight.current = false;
      setForm((f) => ({ ...f, sendingMethod: null }));
    }
  };

  const loginWithCode = async () => {
    const method = form.method;
    const context = eventContext.current;
    const code = (method === "phone" ? form.phoneCode : form.emailCode).trim();
    const withInvite = hasInviteCode;
    if (!identifierValid(form) || code.length < 4) {
      reportEvent(
        "desktop.login_blocked",
        { method, reason: "incomplete_form", hasInviteCode: withInvite },
        context,
      );
      setBanner({
        kind: "error",
        title: "请填写完整",
        text: method === "phone" ? "请输入手机号和收到的验证码。" : "请输入邮箱和收到的验证码。",
      });
      return;
    }
    setBusy(true);
    setBanner(null);
    reportEvent("desktop.login_started", { method, hasInviteCode: withInvite }, context);
    const inviteCode = sanitizeInviteCode(form.inviteCode);
    try {
      const answer = await commandClient.loginWithVerificationCode({
        siteUrl,
        loginMethod: method,
        identifier: (method === "phone" ? form.phone : form.email).trim(),
        countryCode: method === "phone" ? "86" : undefined,
        verifyCode: code,
        inviteCode: inviteCode || undefined,
      });
      adoptAccount(answer, method, withInvite);
    } catch (failure) {
      reportEvent(
        "desktop.login_failed",
        { method, hasInviteCode: withInvite, errorMessage: friendlyError(failure) },
        context,
      );
      setBanner({ kind: "error", title: "登录失败", text: friendlyError(failure) });
    } finally {
      setBusy(false);
    }
  };

  const loginWithGoogle = async () => {
    const context = eventContext.current;
    const withInvite = hasInviteCode;
    setBusy(true);
    setBanner(null);
    reportEvent("desktop.login_started", { method: "google", hasInviteCode: withInvite }, context);
    const inviteCode = sanitizeInviteCode(form.inviteCode);
    try {
      const answer = await commandClient.loginWithGoogle(siteUrl, inviteCode || undefined);
      adoptAccount(answer, "google", withInvite);
    } catch (failure) {
      reportEvent(
        "desktop.login_failed",
        { method: "google", hasInviteCode: withInvite, errorMessage: friendlyError(failure) },
        context,
      );
      setBanner({ kind: "error", title: "登录失败", text: friendlyError(failure) });
    } finally {
      setBusy(false);
    }
  };

  const setField = (patch: Partial<LoginFormState>) => setForm((f) => ({ ...f, ...patch }));

  const actions: LoginFormActions = {
    onPhoneChange: (text) => {
      setField({ phone: cleanPhone(text), phoneTouched: false });
      setBanner(null);
    },
    onPhoneBlur: () => setField({ phoneTouched: true }),
    onEmailChange: (text) => {
      setField({ email: text });
      setBanner(null);
    },
    onCodeChange: (text) => {
      const digits = cleanCode(text);
      setForm((f) => (f.method === "phone" ? { ...f, phoneCode: digits } : { ...f, emailCode: digits }));
      setBanner(null);
    },
    onInviteChange: (text) => {
      setField({ inviteCode: sanitizeInviteCode(text), inviteAutoFilled: false });
      setBanner(null);
    },
    onSwitchMethod: () => {
      setForm((f) => ({ ...f, method: f.method === "phone" ? "email" : "phone" }));
      setBanner(null);
    },
    onSendCode: () => void sendCode(),
    onLogin: () => void loginWithCode(),
    onGoogle: () => void loginWithGoogle(),
  };

  const reset = useCallback(() => {
    setForm(emptyLoginForm);
    clipboardInviteTried.current = false;
  }, []);

  return { form, actions, reset };
}
