// The screens shown while no library is open: the first run, a missing
// folder, a folder waiting for set-up (empty, or holding files that can be
// adopted in place), a library locked by another instance, and a failed open.
import type { JSX } from "preact";
import { useEffect, useState } from "preact/hooks";
import { t, tv } from "../i18n/i18n";
import { Icon } from "../shell/icons";
import type { AdoptStatus, LibraryStatus } from "../shell/types";
import { useApp } from "./app";

export function Gate({ status, setStatus }: { status: LibraryStatus; setStatus: (s: LibraryStatus) => void }): JSX.Element {
  const { api, fail, names } = useApp();
  const [busy, setBusy] = useState(false);
  const [known, setKnown] = useState<string[]>([]);
  const [adopt, setAdopt] = useState<AdoptStatus | undefined>();
  const [keepStructure, setKeepStructure] = useState(true);

  useEffect(() => {
    api.libraryKnown().then(setKnown, () => setKnown([]));
    const off = api.onLibraryAdopt(setAdopt);
    api.libraryAdoptStatus().then((s) => setAdopt((cur) => cur ?? s), () => undefined);
    return () => void off.then((f) => f());
  }, [status.phase, status.path]);

  // Every open answers the status it reached; the event brings it too.
  const run = (work: () => Promise<LibraryStatus | null>) => {
    setBusy(true);
    work()
      .then((s) => s && setStatus(s), fail)
      .finally(() => setBusy(false));
  };
  const openDefault = () => run(() => api.libraryOpenDefault({ names: names() }));
  const choose = () => run(() => api.libraryChooseFolder({ names: names() }));
  const openPath = (path: string, mode: "normal" | "read_only" = "normal") => run(() => api.libraryOpen({ path, mode, setup: "none" }));
  const create = (path: string) => run(() => api.libraryOpen({ path, mode: "normal", setup: "create", names: names() }));
  const startAdopt = (path: string) => {
    api.libraryAdoptStart({ path, keepInOrder: !keepStructure, names: names() }).then(setAdopt, fail);
  };

  if (adopt?.phase === "running") {
    const text =
      adopt.step === "index"
        ? t("library.gate.adoptIndex", { done: adopt.filesDone, total: adopt.filesTotal })
        : adopt.step === "open"
          ? t("library.gate.adoptOpen")
          : t("library.gate.adoptScan", { count: adopt.filesTotal });
    return (
      <Screen icon="folder" title={t("library.gate.adopting")}>
        <div class="progress-block" role="status">
          <progress
            max={adopt.step === "index" ? Math.max(1, adopt.filesTotal) : undefined}
            value={adopt.step === "index" ? adopt.filesDone : undefined}
            aria-label={t("library.gate.adopting")}
          />
          <p>{text}</p>
        </div>
        <div class="actions">
          <button onClick={() => api.libraryAdoptCancel().then(setAdopt, fail)}>{t("library.gate.cancel")}</button>
        </div>
      </Screen>
    );
  }

  const path = status.path ?? "";
  const known_ = known.filter((k) => k !== path);
  const knownList = known_.length > 0 && (
    <section class="known" aria-labelledby="known-title">
      <h2 id="known-title">{t("library.gate.known")}</h2>
      <ul class="boxed-list">
        {known_.map((k) => (
          <li key={k}>
            <Icon name="book" />
            <span class="path selectable">{k}</span>
            <button disabled={busy} onClick={() => openPath(k)}>
              {t("library.gate.open")}
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
  const adoptFailed = adopt?.phase === "failed" && adopt.error && (
    <p class="inline-error" role="alert">
      {t("library.gate.adoptFailed")}
    </p>
  );

  switch (status.phase) {
    case "locked": {
      const holder = status.lockHolder;
      return (
        <Screen icon="warning" title={t("library.gate.lockedTitle")} testId="gate-locked">
          <p>{!holder || holder.sameComputer ? t("library.gate.lockedSame") : tv("library.gate.lockedBody", { computer: holder.computer })}</p>
          <p class="path selectable">{path}</p>
          <div class="actions">
            <button class="suggested" disabled={busy} onClick={() => openPath(path, "read_only")}>
              {t("library.gate.openReadOnly")}
            </button>
            <button disabled={busy} onClick={() => openPath(path)}>
              {t("library.gate.tryAgain")}
            </button>
            <button disabled={busy} onClick={choose}>
              {t("library.gate.otherFolder")}
            </button>
          </div>
          {knownList}
        </Screen>
      );
    }
    case "needs_setup":
      if (status.isCalibre) {
        return (
          <Screen icon="folder" title={t("library.gate.setupTitle")} testId="gate-setup">
            <p>{t("library.gate.calibreBody")}</p>
            <p class="path selectable">{path}</p>
            <div class="actions">
              <button class="suggested" disabled={busy} onClick={choose}>
                {t("library.gate.otherFolder")}
              </button>
            </div>
          </Screen>
        );
      }
      if (status.canCreate) {
        return (
          <Screen icon="folder" title={t("library.gate.emptyTitle")} testId="gate-setup">
            <p>{tv("library.gate.emptyBody", { path })}</p>
            <div class="actions">
              <button class="suggested" disabled={busy} onClick={() => create(path)}>
                {t("library.gate.create")}
              </button>
              <button disabled={busy} onClick={choose}>
                {t("library.gate.otherFolder")}
              </button>
            </div>
          </Screen>
        );
      }
      return (
        <Screen icon="folder" title={t("library.gate.setupTitle")} testId="gate-setup">
          <p>{tv("library.gate.setupBody", { path })}</p>
          <label class="switch-row">
            <input type="checkbox" role="switch" checked={keepStructure} onChange={(e) => setKeepStructure(e.currentTarget.checked)} />
            <span>
              <span class="switch-title">{t("library.gate.keepStructure")}</span>
              <span class="hint">{t("library.gate.keepStructureHint")}</span>
            </span>
          </label>
          {adoptFailed}
          <div class="actions">
            <button class="suggested" disabled={busy} onClick={() => startAdopt(path)}>
              {t("library.gate.adopt")}
            </button>
            <button disabled={busy} onClick={choose}>
              {t("library.gate.otherFolder")}
            </button>
          </div>
        </Screen>
      );
    case "missing":
      if (status.isDefault) return <Welcome busy={busy} openDefault={openDefault} choose={choose} knownList={knownList} />;
      return (
        <Screen icon="warning" title={t("library.gate.missingTitle")} testId="gate-missing">
          <p>{tv("library.gate.missingBody", { path })}</p>
          <div class="actions">
            <button class="suggested" disabled={busy} onClick={() => openPath(path)}>
              {t("library.gate.tryAgain")}
            </button>
            <button disabled={busy} onClick={choose}>
              {t("library.gate.otherFolder")}
            </button>
            <button disabled={busy} onClick={openDefault}>
              {t("library.gate.createDefault")}
            </button>
          </div>
          {knownList}
        </Screen>
      );
    default:
      return (
        <Screen icon="warning" title={t("library.gate.failedTitle")} testId="gate-failed">
          <p>{tv("library.gate.failedBody", { path })}</p>
          {status.error && <pre class="error-detail selectable">{status.error}</pre>}
          <div class="actions">
            <button class="suggested" disabled={busy} onClick={() => openPath(path)}>
              {t("library.gate.tryAgain")}
            </button>
            <button disabled={busy} onClick={choose}>
              {t("library.gate.otherFolder")}
            </button>
          </div>
          {knownList}
        </Screen>
      );
  }
}

function Welcome(props: { busy: boolean; openDefault: () => void; choose: () => void; knownList: JSX.Element | false }): JSX.Element {
  return (
    <Screen icon="book" title={t("library.gate.welcomeTitle")} testId="gate-welcome" hero>
      <p class="lead">{t("library.gate.welcomeBody")}</p>
      <div class="choice-list">
        <button class="choice suggested" disabled={props.busy} onClick={props.openDefault}>
          <span class="choice-title">{t("library.gate.createDefault")}</span>
          <span class="hint">{t("library.gate.createDefaultHint")}</span>
        </button>
        <button class="choice" disabled={props.busy} onClick={props.choose}>
          <span class="choice-title">{t("library.gate.choose")}</span>
          <span class="hint">{t("library.gate.chooseHint")}</span>
        </button>
      </div>
      {props.knownList}
    </Screen>
  );
}

function Screen(props: { icon: string; title: string; children: preact.ComponentChildren; testId?: string; hero?: boolean }): JSX.Element {
  return (
    <main class={props.hero ? "gate hero" : "gate"} data-testid={props.testId} aria-labelledby="gate-title">
      <div class="gate-card">
        <div class="gate-icon" aria-hidden="true">
          <Icon name={props.icon} />
        </div>
        <h1 id="gate-title">{props.title}</h1>
        {props.children}
      </div>
    </main>
  );
}
