// The top bar's invitation button; its gift calms down once the user has used it.
import giftIcon from "../../assets/gift.png";

export interface InviteButtonProps {
  engaged: boolean;
  onClick: () => void;
}

export function InviteButton({ engaged, onClick }: InviteButtonProps) {
  return (
    <button type="button" className={engaged ? "inviteBtn engaged" : "inviteBtn"} title="邀请好友得返现" onClick={onClick}>
      <img className="inviteGift" src={giftIcon} alt="" width={16} height={16} />
      邀请返现
    </button>
  );
}
