// The update state of the main screen as the top-bar button and the dialog.
import type { Updates } from "./useUpdates";
import { UpdateButton, UpdateDialog } from "./UpdateViews";

export function UpdateTopButton({ updates }: { updates: Updates }) {
  const { info, installing, downloaded, onUpdateButton } = updates;
  if (!info) return null;
  return <UpdateButton info={info} installing={installing} downloaded={downloaded} onClick={onUpdateButton} />;
}

export function UpdatePrompt({ updates }: { updates: Updates }) {
  const { info, installing, downloaded, dialogOpen, dismissUpdate, installUpdate, restartToUpdate } = updates;
  if (!info || !dialogOpen) return null;
  return (
    <UpdateDialog
      info={info}
      installing={installing}
      downloaded={downloaded}
      onDismiss={dismissUpdate}
      onInstall={() => void installUpdate()}
      onRestart={restartToUpdate}
    />
  );
}
